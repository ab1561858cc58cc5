#include "ui/file_picker.h"

#include <QDir>
#include <QFileDialog>

#include "core/errors.h"
#include "core/locations.h"
#include "ui/qt_dialogs.h"

namespace brm::ui {

FilePicker native_file_picker() {
    return [](const PickRequest& r) -> std::optional<QString> {
        QString selected = r.filters.value(0);
        const QString path = QFileDialog::getOpenFileName(
            r.parent, r.title, r.start_dir, r.filters.join(QStringLiteral(";;")), &selected);
        if (path.isEmpty())
            return std::nullopt;
        return path;
    };
}

QString picker_start_dir(const std::string& current, const std::filesystem::path& default_dir) {
    const std::filesystem::path dir =
        current.empty() ? default_dir : config::utf8_path(current).parent_path();
    std::error_code ec;
    if (dir.empty() || !std::filesystem::is_directory(dir, ec))
        return {};
    return QDir::toNativeSeparators(qs(path_text(dir)));
}

QStringList valheim_filters() {
#ifdef _WIN32
    return {QStringLiteral("Valheim (valheim.exe)"), QStringLiteral("Programas (*.exe)")};
#else
    // The native build's executable has no extension; the Windows one runs under Proton.
    return {QStringLiteral("Valheim (valheim.x86_64 valheim.exe)"),
            QStringLiteral("Programas (*)")};
#endif
}

std::optional<QString> ask_valheim_path(QWidget* parent, const std::string& current,
                                        const FilePicker& picker) {
    PickRequest request{parent, QStringLiteral("Elegí valheim.exe"),
                        picker_start_dir(current, config::DEFAULT_VALHEIM_DIR()),
                        valheim_filters()};
    auto chosen = picker(request);
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(*chosen);
}

}  // namespace brm::ui
