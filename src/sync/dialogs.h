#pragma once
// The dialog interface through which flows reach the user. Flows call it only from Ask
// functions, so always on the user-interface thread; every operation is modal and returns once
// the user has answered. The windows implement it with real dialogs; tests script it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brm::flows {

// One button of a question: the value the dialog returns and the label shown on the button.
struct Option {
    std::string value;
    std::string label;
};
using Options = std::vector<Option>;

// A button beside a question's options that opens a side view (what the answer would change)
// without answering or closing the question. `open` runs on the user-interface thread and
// returns once the side view has closed.
struct SideView {
    std::string label;
    std::function<void()> open;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // Shows `message` under `title` with one button per option, left to right in order. The
    // button of `default_value` holds the keyboard focus, the one of `accent` is emphasised.
    // Returns the value of the button pressed, or nullopt when the dialog was closed.
    virtual std::optional<std::string> choose(const std::string& title, const std::string& message,
                                              const Options& options,
                                              const std::optional<std::string>& default_value = {},
                                              const std::optional<std::string>& accent = {}) = 0;

    // True only when the ok button was pressed; the cancel button holds the focus and the ok
    // button is emphasised.
    virtual bool confirm(const std::string& title, const std::string& message,
                         const std::string& ok = "Aceptar",
                         const std::string& cancel = "Cancelar") = 0;

    // choose() and confirm() with `side` as an extra button left of the options. Dialogs that
    // cannot show one ask the plain question.
    virtual std::optional<std::string> choose_with(
        const SideView& side, const std::string& title, const std::string& message,
        const Options& options, const std::optional<std::string>& default_value = {},
        const std::optional<std::string>& accent = {}) {
        (void)side;
        return choose(title, message, options, default_value, accent);
    }
    virtual bool confirm_with(const SideView& side, const std::string& title,
                              const std::string& message, const std::string& ok = "Aceptar",
                              const std::string& cancel = "Cancelar") {
        (void)side;
        return confirm(title, message, ok, cancel);
    }

    // A message with the single button "Aceptar".
    virtual void info(const std::string& title, const std::string& message) = 0;

    // An error message: the title shown after "⚠ ", the single button "Cerrar".
    virtual void error(const std::string& title, const std::string& message) = 0;
};

}  // namespace brm::flows
