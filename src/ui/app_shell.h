#pragma once
// The application object of both modes: made from the program name alone, with the look, the
// error backstop, Qt's own texts in Spanish and, on Windows, dark title bars.

#include <QApplication>

#include <memory>

namespace brm::ui {

// The QApplication of the program. Its notify() is the backstop of the error handler: an error
// that escapes any event handler is reported there instead of ending the program.
class Application final : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Creates the one Application of the process and prepares it: Qt's Spanish translations where
// installed, theme::apply, dark title bars on Windows. It is given the program name only, never
// the command line: Qt would take options such as -style or -platform out of it, and in shortcut
// mode the command line is the game's. The caller keeps it alive while windows exist.
std::unique_ptr<Application> create_application();

}  // namespace brm::ui
