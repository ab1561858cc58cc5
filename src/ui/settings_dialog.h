#pragma once
// The settings dialog: server address, personal token, the game's executable and how many
// local backups to keep, saved only after a connection test (or the player's "Guardar igual").

#include <QDialog>
#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "ui/file_picker.h"

class QWidget;

namespace brm::ui {

// How many seconds the connection test waits to connect and for each read.
inline constexpr int CONNECTION_TEST_TIMEOUT_S = 10;

// What the settings dialog uses besides the settings; the defaults are the real ones.
struct SettingsOptions {
    FilePicker picker = native_file_picker();
    // The line the first-run Steam dialog shows; absent: steam_command().
    std::optional<QString> steam_command;
    int test_timeout_s = CONNECTION_TEST_TIMEOUT_S;
};

// The keep count as typed: a decimal integer with optional blanks around and a sign; a
// negative number gives 0, a text that is no integer gives 15. No upper bound (a number past
// the range of int gives the largest int).
int parse_keep_count(const QString& text);

// One switch of the dialog's "En el escritorio" row: its settings key (the check box's object
// name), its label and its value in `cfg`.
struct DesktopSwitch {
    const char* key;
    std::string label;
    bool on;
};
std::vector<DesktopSwitch> desktop_switches(const config::Config& cfg);
// Sets the switch `key` of desktop_switches in `cfg`; an unknown key changes nothing.
void set_desktop_switch(config::Config& cfg, const std::string& key, bool on);

// The dialog "Configurar Brasmere" over `parent`, editing `cfg` in place only when it saves.
// Used as one expression: SettingsDialog(parent, cfg, first_run).show().saved(). UI thread
// only; `cfg` must outlive the object.
//
// "Probar y guardar": "Faltan datos" when server or token is empty; "http://" put in front of
// a server without a scheme; then the connection test (Api::me with a 10 s time-out) runs on a
// worker thread while the dialog waits with the wait cursor, still painting and serving timers
// but taking no input. A failed test asks "No pude conectar" ("Revisar" keeps the dialog open
// and the settings untouched, "Guardar igual" saves without a greeting). After a successful
// save the first run goes on to the Steam dialog, any other run says "Conectado". A save that
// fails leaves `cfg` as it was and reaches the interface's error handler.
class SettingsDialog {
public:
    SettingsDialog(QWidget* parent, config::Config& cfg, bool first_run = false,
                   SettingsOptions options = {});
    ~SettingsDialog();
    SettingsDialog(const SettingsDialog&) = delete;
    SettingsDialog& operator=(const SettingsDialog&) = delete;

    // Brings the dialog to the front, the keyboard on the server field, and waits, modally,
    // until it is closed.
    SettingsDialog& show();

    // True once the settings were written.
    bool saved() const { return saved_; }

    // The dialog's window (null once Qt destroyed it with its parent).
    QDialog* top() const { return top_.data(); }

private:
    void build(QWidget* parent);
    void test_and_save();
    void toggle_token();
    void browse();

    config::Config& cfg_;
    bool first_run_;
    SettingsOptions options_;
    bool saved_ = false;
    QPointer<QDialog> top_;
    QPointer<QLineEdit> server_;
    QPointer<QLineEdit> token_entry_;
    QPointer<QLineEdit> valheim_;
    QPointer<QWidget> keep_;
    std::vector<QPointer<QCheckBox>> switches_;
};

}  // namespace brm::ui
