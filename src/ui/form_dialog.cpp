#include "ui/form_dialog.h"

#include <QKeyEvent>
#include <QPushButton>

namespace brm::ui {

FormDialog::FormDialog(QWidget* parent, const QString& title, bool return_presses_focused)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      return_presses_focused_(return_presses_focused) {
    setWindowTitle(title);
}

void FormDialog::disarm_default_buttons() {
    for (auto* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
}

void FormDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto* button = qobject_cast<QPushButton*>(focusWidget());
        if (return_presses_focused_ && button && button->isEnabled())
            button->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);  // Escape rejects
}

}  // namespace brm::ui
