#pragma once
// What the main() of both server programs (brasmere-devserver, brasmere-server) shares: the
// wait for a stop signal and the reading of numeric option values.

#include <signal.h>

#include <optional>
#include <string>

namespace brm::devserver {

// SIGINT and SIGTERM, blocked for the constructing thread and every thread it starts later, so
// that only wait() receives them. Construct before any thread starts.
class StopSignals {
public:
    StopSignals();
    // Blocks until one of them arrives; returns its number.
    int wait();

private:
    sigset_t set_;
};

// The whole of `text` as a decimal number within [low, high]; nullopt for anything else
// ("12abc", "", "-1" when low is 0, a number out of range).
std::optional<long long> whole_number(const std::string& text, long long low, long long high);

}  // namespace brm::devserver
