#pragma once
// Start-up of the client: command line, application folder, log, clean-up, choice of mode.

#include <exception>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/locations.h"

namespace brm::startup {

// The two modes and the clean-up that start-up hands over to, and where it prints.
struct Modes {
    // Shortcut mode: the value of --valheim-path and the remaining arguments in order.
    // Returns the exit status.
    std::function<int(const std::string& valheim_path, const std::vector<std::string>& extra)>
        run_launcher;
    // Window mode. Returns the exit status.
    std::function<int()> run_gui;
    // Removes what an earlier self-update left beside the executable; should never fail.
    std::function<void()> cleanup_old;
    // Optional: settles what an interrupted run left (an install cut short, old temporary
    // folders and half copies), before either mode starts; should never fail. The modes wire
    // it to local::settle_at_start with the settings read from CONFIG_PATH.
    std::function<void()> settle_interrupted;
    // Optional: also shows a start-up failure (folder or log) to the user, for instance in a
    // message box where a Windows program has no console. Gets the Spanish message.
    std::function<void(const std::string& message)> report_failure;
    // Optional: called right before the help, a usage error or a failure is printed, each of
    // which ends the program; a Windows program without a console of its own attaches there to
    // the console it was started from.
    std::function<void()> attach_console;
    std::ostream* out = nullptr;  // help text; std::cout when null
    std::ostream* err = nullptr;  // usage errors and start-up failures; std::cerr when null
};

// The command line as read: the option's value (nullopt when absent) and every other
// argument in order.
struct CommandLine {
    std::optional<std::string> valheim_path;
    std::vector<std::string> extra;
    bool help = false;
    bool version = false;  // --version: print "brasmereclient {VERSION}" and end
};

// A command line that the parser refuses; what() is the error text (without the usage line).
class UsageError : public std::exception {
public:
    explicit UsageError(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// Parses `args` (the arguments after the program name). --valheim-path takes the next
// argument or the text after "="; -h/--help asks for the help and --version for the version
// (whichever comes first wins, as in the standard parsers); "--" ends option parsing and
// is kept, with everything after it, among the remaining arguments; every other argument is
// kept in order. Option names are never abbreviated. Throws UsageError when the option has
// no value (last argument, or followed by another option).
CommandLine parse_command_line(const std::vector<std::string>& args);

// "uso: brasmereclient [-h] [--version] [--valheim-path VALHEIM_PATH]" and the full help text.
std::string usage_line();
std::string help_text();

// The arguments as the start line shows them: a bracketed list of quoted texts separated by
// ", " ("[]" when empty), quoted as Python's repr quotes a text: single quotes, or double ones
// when the text holds a single quote and no double quote; backslashes, the chosen quote and
// control characters are escaped.
std::string render_arguments(const std::vector<std::string>& args);

// Runs the client: parses `args` (after the program name); prints the help and returns 0 for
// -h/--help, "brasmereclient {VERSION}" for --version; prints the usage line and the error and
// returns 2 for a bad command line, before touching any file. Then creates where.app_dir, opens the
// log at where.log_path, writes the start line "BrasmereClient {VERSION} {arguments}" on logger
// "brm", calls cleanup_old() and settle_interrupted() (an error of either is logged, never fatal)
// and runs shortcut mode (a non-empty --valheim-path) or window mode, returning its status. When
// the folder or the log cannot be made, prints the Spanish error on `err` (and hands it to
// report_failure) and returns 1 without writing any log line.
int run(const std::vector<std::string>& args, const Modes& modes,
        const config::Locations& where = config::locations());

}  // namespace brm::startup
