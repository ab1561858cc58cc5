#pragma once
// The base of the dialogs that hold fields and buttons of their own (settings, Steam command):
// fixed size, the dark background, and no "default" button, so Return never presses a button
// that does not hold the focus.

#include <QDialog>

namespace brm::ui {

class FormDialog : public QDialog {
public:
    // A dialog transient for `parent` (may be null), titled `title`. With `return_presses_focused`
    // Return presses the focused button and does nothing elsewhere; without it Return does
    // nothing at all. Escape and the title-bar close reject the dialog.
    FormDialog(QWidget* parent, const QString& title, bool return_presses_focused);

    // Turns auto-default off on every button inside. Call once the buttons exist: QDialog
    // would otherwise make the first auto-default button the one Return presses from a field.
    void disarm_default_buttons();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool return_presses_focused_;
};

}  // namespace brm::ui
