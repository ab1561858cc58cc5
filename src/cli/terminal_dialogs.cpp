#include "cli/terminal_dialogs.h"

#include <istream>
#include <ostream>

#include "cli/exit_codes.h"
#include "core/text.h"

namespace brm::cli {
namespace {

const flows::Option* find_option(const flows::Options& options,
                                 const std::optional<std::string>& value) {
    if (!value)
        return nullptr;
    for (const auto& o : options) {
        if (o.value == *value)
            return &o;
    }
    return nullptr;
}

// The option named by `answer`: its number (1 = first) or its label, letter case ignored.
const flows::Option* option_for(const flows::Options& options, const std::string& answer) {
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (answer == std::to_string(i + 1) || ascii_lower(answer) == ascii_lower(options[i].label))
            return &options[i];
    }
    return nullptr;
}

}  // namespace

TerminalDialogs::TerminalDialogs(std::istream& in, std::ostream& out, Answering answering,
                                 std::function<void()> before_output,
                                 std::function<void(bool)> reading)
    : in_(in),
      out_(out),
      answering_(answering),
      before_output_(std::move(before_output)),
      reading_(std::move(reading)) {}

std::optional<std::string> TerminalDialogs::choose(const std::string& title,
                                                   const std::string& message,
                                                   const flows::Options& options,
                                                   const std::optional<std::string>& default_value,
                                                   const std::optional<std::string>& accent) {
    const flows::Option* fallback = find_option(options, default_value);
    if (answering_ == Answering::refuse) {
        std::string text = "Hace falta contestar «" + title + "» y no hay una terminal.";
        if (fallback)
            text += " Con --si se contesta «" + fallback->label + "».";
        const flows::Option* emphasised = find_option(options, accent);
        if (fallback && emphasised && emphasised != fallback)
            text += " Con --si --reemplazar, «" + emphasised->label + "».";
        throw CommandError(Exit::question, "Pregunta sin respuesta", text);
    }
    if (before_output_)
        before_output_();
    out_ << "\n" << title << "\n" << message << "\n";
    for (std::size_t i = 0; i < options.size(); ++i) {
        out_ << "  " << i + 1 << ") " << options[i].label;
        if (&options[i] == fallback)
            out_ << "  (por defecto)";
        out_ << "\n";
    }
    if (answering_ == Answering::replacing) {
        if (const flows::Option* chosen = find_option(options, accent)) {
            out_ << "→ " << chosen->label << " (--reemplazar)\n" << std::flush;
            return chosen->value;
        }
    }
    if (answering_ != Answering::terminal) {
        out_ << (fallback ? "→ " + fallback->label + " (--si)\n"
                          : std::string("→ sin respuesta: la pregunta no tiene opción por "
                                        "defecto (--si)\n"));
        out_.flush();
        return fallback ? std::optional<std::string>(fallback->value) : std::nullopt;
    }
    return read_choice(options, default_value);
}

std::optional<std::string> TerminalDialogs::read_choice(
    const flows::Options& options, const std::optional<std::string>& default_value) {
    const flows::Option* fallback = find_option(options, default_value);
    for (;;) {
        // Before the prompt shows: a Ctrl-C once it is visible must find the program reading.
        if (reading_)
            reading_(true);
        out_ << "Elegí 1-" << options.size();
        if (fallback)
            out_ << " [Enter: " << fallback->label << "]";
        out_ << ": " << std::flush;
        std::string line;
        const bool got = static_cast<bool>(std::getline(in_, line));
        if (reading_)
            reading_(false);
        if (!got) {
            out_ << "\n";
            return std::nullopt;  // the input ended: like a dialog closed without a choice
        }
        line = trim(line);
        if (line.empty() && fallback)
            return fallback->value;
        if (const auto* chosen = option_for(options, line))
            return chosen->value;
    }
}

bool TerminalDialogs::confirm(const std::string& title, const std::string& message,
                              const std::string& ok, const std::string& cancel) {
    const auto answer = choose(title, message, {{"ok", ok}, {"cancel", cancel}}, "cancel", "ok");
    return answer == std::optional<std::string>("ok");
}

void TerminalDialogs::info(const std::string& title, const std::string& message) {
    if (before_output_)
        before_output_();
    out_ << title << "\n" << message << "\n" << std::flush;
}

void TerminalDialogs::error(const std::string& title, const std::string& message) {
    if (before_output_)
        before_output_();
    out_ << "⚠ " << title << "\n" << message << "\n" << std::flush;
}

}  // namespace brm::cli
