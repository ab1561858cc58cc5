#pragma once
// The one handler for errors that escape the interface: every slot and timer body that can throw
// runs through guard(), and Application::notify() catches what still gets through. The handler
// logs the error on "brm.gui" and shows it in one "Error inesperado" dialog; the program goes on.

#include <concepts>
#include <exception>
#include <functional>
#include <utility>

class QWidget;

namespace brm::ui {

// Makes the handler show its dialog over `root` (the mode's main window). May be called again
// with another window; a root that is gone means the dialog opens over no window.
void install_error_hook(QWidget* root);

// Logs and shows `error` as described above. While its dialog is open, a further error is
// logged but not shown again, so a fault that repeats does not stack dialogs. UI thread only.
void report_interface_error(std::exception_ptr error);

// `fn` wrapped so that whatever it throws goes to report_interface_error instead of unwinding
// through Qt. For connect() and QTimer::singleShot bodies.
// Callable only with the arguments `fn` takes, so Qt can count them when connecting.
template <class F>
auto guard(F fn) {
    return [fn = std::move(fn)](auto&&... args) mutable -> void
               requires std::invocable<F&, decltype(args)...>
    {
        try {
            fn(std::forward<decltype(args)>(args)...);
        } catch (...) {
            report_interface_error(std::current_exception());
        }
    };
}

}  // namespace brm::ui
