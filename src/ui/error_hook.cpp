#include "ui/error_hook.h"

#include <QPointer>
#include <QWidget>

#include <string>

#include "core/errors.h"
#include "core/locations.h"
#include "core/log.h"
#include "ui/qt_dialogs.h"

namespace brm::ui {
namespace {

QPointer<QWidget>& hook_root() {
    static QPointer<QWidget> root;
    return root;
}

bool showing = false;


}  // namespace

void install_error_hook(QWidget* root) { hook_root() = root; }

void report_interface_error(std::exception_ptr error) {
    log::error_with_cause(*log::get("brm.gui"), "error en la interfaz", error);
    if (showing)
        return;
    showing = true;
    try {
        ui::error(hook_root().data(), "Error inesperado",
                  error_message(error) + "\n\nDetalle en " + path_text(config::LOG_PATH()));
    } catch (...) {
        // Showing failed too; the log already has the error.
    }
    showing = false;
}

}  // namespace brm::ui
