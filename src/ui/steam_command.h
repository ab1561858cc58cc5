#pragma once
// The Steam launch-option line and the dialog that shows it and copies it to the clipboard.

#include <QString>

#include <optional>
#include <string>

#include "ui/form_dialog.h"

class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace brm::ui {

// The line the player pastes into Valheim's launch options in Steam: the running executable's
// full path (platform separators) in double quotes, then " --valheim-path %command%".
std::string steam_command();
// The same line for the executable `exe` (UTF-8). Outside Windows the path is written for a
// POSIX shell's double quotes ("\"", "\\", "$" and "`" escaped by a backslash), which is how
// Steam's Linux client reads launch options; %command% then expands to the game's own command
// line, for Proton a long wrapper one, each of its parts one argument.
std::string steam_command_for(const std::string& exe);

// How many lines the command box is high for `command`: max(2, ceil(characters / 78)).
int command_box_lines(const QString& command);

// The "Comando para Steam" dialog, built but not run: heading, optional greeting, instruction,
// the read-only command box, note, and "Copiar" (accent, focused) and "Listo". "Copiar" puts
// `command` on the clipboard and turns into "Copiado ✓"; "Listo", Escape and the title-bar
// close close it; Return does nothing.
class SteamCommandDialog final : public FormDialog {
public:
    SteamCommandDialog(QWidget* parent, const std::optional<std::string>& greeting,
                       const QString& command);

    QPlainTextEdit* box() const { return box_; }
    QPushButton* copy_button() const { return copy_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString command_;
    QPlainTextEdit* box_ = nullptr;
    QPushButton* copy_ = nullptr;
};

// Brings `parent` to the front, then runs the dialog modally until it is closed. A greeting
// that is absent or empty is not shown. `command` defaults to steam_command().
void show_steam_command(QWidget* parent, const std::optional<std::string>& greeting = {},
                        const std::optional<QString>& command = {});

}  // namespace brm::ui
