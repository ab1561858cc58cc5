#pragma once
// Answers the modal dialogs that the code under test opens, in order, as a player would: each
// step waits for the next modal dialog, checks its title, lets the test look at it, then clicks
// a button by its label, presses a key or closes it from the title bar. A dialog nobody
// expected, or one that waits too long, fails the test and is closed, so nothing ever hangs.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

class QWidget;
class QPushButton;

namespace brm::test {

// What a dialog shows: its window title, its label texts top to bottom (invisible break marks
// removed), its buttons left to right, the focused one and the accent ones.
struct DialogView {
    QString title;
    QStringList labels;
    QStringList buttons;
    QString focused;  // label of the button with the keyboard focus; empty when none has it
    QStringList accents;
    bool focus_on_window = false;  // the dialog window itself holds the focus
};
DialogView view_of(QWidget* dialog);

// The button labelled `label` inside `dialog`, or null.
QPushButton* button_labelled(QWidget* dialog, const QString& label);

class ModalScript {
public:
    // Special actions besides a button label.
    static inline const QString RETURN = QStringLiteral("<Return>");
    static inline const QString ESCAPE = QStringLiteral("<Escape>");
    static inline const QString CLOSE = QStringLiteral("<Close>");      // the title-bar close
    static inline const QString NOTHING = QStringLiteral("<Nothing>");  // leave it open

    ModalScript();
    // Fails the test for every step that was never reached.
    ~ModalScript();
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    // The next modal dialog must be titled `title`; `look` sees it first, then `action` runs.
    ModalScript& then(const QString& title, const QString& action,
                      std::function<void(QWidget*)> look = {});
    // The same with several actions, taken 50 ms apart while the dialog stays open;
    // `still_open` counts the actions after which it was still open.
    ModalScript& then(const QString& title, const QStringList& actions,
                      std::function<void(QWidget*)> look = {}, int* still_open = nullptr);

    // The next modal dialog must be titled `title`; `act` then handles it as a player would
    // (types, clicks, looks), from a timer of its own, so it may open further dialogs.
    ModalScript& then_do(const QString& title, std::function<void(QWidget*)> act);

    // Steps not yet taken.
    int pending() const { return static_cast<int>(steps_.size()); }

    // Every dialog handled so far, in order.
    const std::vector<DialogView>& seen() const { return seen_; }

private:
    struct Step {
        QString title;
        QStringList actions;
        std::function<void(QWidget*)> look;
        int* still_open = nullptr;
        std::function<void(QWidget*)> run;
    };
    void poll();
    static void act(QWidget* modal, const QString& title, const QString& action);

    std::deque<Step> steps_;
    std::vector<DialogView> seen_;
    QPointer<QWidget> current_;
    int waited_ms_ = 0;
    QTimer timer_;
};

// Runs the event loop until `done` holds or `timeout_ms` passes; false on time-out.
bool spin_until(const std::function<bool()>& done, int timeout_ms = 10000);

}  // namespace brm::test
