#pragma once
// Windows command-line quoting, kept portable so it is tested on every build machine.

#include <string>
#include <string_view>
#include <vector>

namespace brm::valheim {

// `arg` quoted so that CommandLineToArgvW (and the C runtime) read it back as exactly one
// argument: left bare when it has no blank, tab, newline, vertical tab or quote and is not
// empty; otherwise wrapped in quotes, each run of backslashes before a quote (or before the
// closing quote) doubled and each quote escaped.
std::string quote_windows_arg(std::string_view arg);

// Every text of `cmd` quoted as above and joined with single blanks.
std::string windows_command_line(const std::vector<std::string>& cmd);

}  // namespace brm::valheim
