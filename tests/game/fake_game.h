#pragma once
// What the stand-in game (fake_game.cpp) asks of its system: fake_game_{posix,windows}.cpp.

#include <filesystem>
#include <string>
#include <vector>

namespace brm::fake_game {

// The stand-in's own work, given its arguments (without the program's name, UTF-8); its exit
// status.
int run(const std::vector<std::string>& args);

// The descriptors this process holds beyond the standard three, as "N=TARGET;" each; empty
// where the system has no such listing (Windows: the process tests see inherited handles).
std::string open_descriptors();

// "yes" when this process leads a session of its own, "no" when not, "n/a" where the system
// has no sessions.
std::string own_session();

// `path` as UTF-8 text.
std::string utf8(const std::filesystem::path& path);

// --handover: starts a copy of this program that, after `gap_ms` under another name, becomes
// this program again and stays `later_ms`; the exit status for this one (126 when the copy
// could not be started).
int hand_over(const std::string& gap_ms, const std::string& later_ms, int code);

}  // namespace brm::fake_game
