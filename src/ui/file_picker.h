#pragma once
// The file picker for the game's executable. The native dialog sits behind a replaceable
// function, so tests (and screenshots) never open one.

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace brm::ui {

// What a file-open dialog is asked to show.
struct PickRequest {
    QWidget* parent = nullptr;
    QString title;
    QString start_dir;    // empty: the platform chooses the folder
    QStringList filters;  // in Qt's "Name (pattern)" form, in order
};

// Opens a file-open dialog for `request`; the chosen file's full path, or nullopt when
// cancelled. UI thread only.
using FilePicker = std::function<std::optional<QString>(const PickRequest& request)>;

// The platform's own file-open dialog.
FilePicker native_file_picker();

// The folder the picker opens in: the folder of `current` when it is not empty, otherwise
// `default_dir`; empty when that folder does not exist.
QString picker_start_dir(const std::string& current, const std::filesystem::path& default_dir);

// The picker's filters: "Valheim" (the file name valheim.exe) then "Programas" (*.exe); outside
// Windows "Valheim" also takes the native valheim.x86_64 and "Programas" any file.
QStringList valheim_filters();

// Asks for valheim.exe over `parent` through `picker`: titled "Elegí valheim.exe", with
// valheim_filters(), opening in
// picker_start_dir(current, DEFAULT_VALHEIM_DIR). Returns the chosen path in the platform's
// separators, or nullopt when cancelled.
std::optional<QString> ask_valheim_path(QWidget* parent, const std::string& current = {},
                                        const FilePicker& picker = native_file_picker());

}  // namespace brm::ui
