#pragma once
// What the main() of both server programs (brasmere-devserver, brasmere-server) shares: the
// wait for a stop signal and the reading of numeric option values.

#include <optional>
#include <string>

namespace brm::devserver {

// SIGINT and SIGTERM, blocked for the constructing thread and every thread it starts later, so
// that only wait() receives them; on Windows the console's Ctrl+C, Ctrl+Break and close, the
// same way (stop_signals_{posix,windows}.cpp). Construct one, before any thread starts.
class StopSignals {
public:
    StopSignals();
    // Blocks until one of them arrives; returns its number (SIGINT or SIGTERM).
    int wait();
};

// The whole of `text` as a decimal number within [low, high]; nullopt for anything else
// ("12abc", "", "-1" when low is 0, a number out of range).
std::optional<long long> whole_number(const std::string& text, long long low, long long high);

}  // namespace brm::devserver
