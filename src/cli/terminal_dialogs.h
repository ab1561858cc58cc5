#pragma once
// The dialogs of the flows on a terminal: questions are asked on the error stream and answered
// on the input, messages are printed there too, so that the standard output holds only what a
// command reports.

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "sync/dialogs.h"

namespace brm::cli {

// How the questions are answered.
enum class Answering {
    terminal,  // asked and read from the input (a terminal)
    defaults,  // --si: each question takes its default option, and says so
    // --si --reemplazar: as defaults, but a question with an emphasised option (a confirm's
    // "Bajar igual", "Subir igual") takes that one
    replacing,
    refuse,  // no terminal and no --si: a question is a CommandError (Exit::question)
};

class TerminalDialogs final : public flows::Dialogs {
public:
    // `in` and `out` must outlive the dialogs. `before_output`, when given, runs before anything
    // is written (the progress line clears itself there); `reading`, when given, is told true
    // before a line is read from `in` and false once it came (Ctrl-C acts at once meanwhile).
    TerminalDialogs(std::istream& in, std::ostream& out, Answering answering,
                    std::function<void()> before_output = {},
                    std::function<void(bool)> reading = {});

    // Prints the title, the message and the numbered options, the default marked, and reads a
    // number (or a label, letter case ignored) until one fits; an empty line takes the default
    // when there is one. The end of the input closes the dialog (nullopt). With
    // Answering::defaults the default is taken (nullopt when there is none, as if closed);
    // with Answering::replacing the `accent` option when there is one, else the default.
    std::optional<std::string> choose(const std::string& title, const std::string& message,
                                      const flows::Options& options,
                                      const std::optional<std::string>& default_value = {},
                                      const std::optional<std::string>& accent = {}) override;
    // choose() with the ok and the cancel option, cancel being the default.
    bool confirm(const std::string& title, const std::string& message,
                 const std::string& ok = "Aceptar",
                 const std::string& cancel = "Cancelar") override;
    // The title and the message; nothing is read.
    void info(const std::string& title, const std::string& message) override;
    // "⚠ {title}" and the message; nothing is read.
    void error(const std::string& title, const std::string& message) override;

private:
    std::optional<std::string> read_choice(const flows::Options& options,
                                           const std::optional<std::string>& default_value);

    std::istream& in_;
    std::ostream& out_;
    Answering answering_;
    std::function<void()> before_output_;
    std::function<void(bool)> reading_;
};

}  // namespace brm::cli
