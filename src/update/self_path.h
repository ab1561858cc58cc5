#pragma once
// Where the running executable lies, one implementation per OS (self_posix.cpp,
// self_windows.cpp, picked in CMake). A plain header: the Windows file includes nothing else of ours.

#include <filesystem>
#include <system_error>

namespace brm::updater {

// The path of the running executable as the system knows it (not argv[0], which the caller
// of the program chooses). Throws FsError when the system cannot tell.
std::filesystem::path executable_path();

// Renames the file `from` to `to`, replacing a file `to`, on one volume (Windows allows it on
// the running executable too); sets `ec` to the system's own reason on failure. MinGW's
// std::filesystem::rename turns every reason into "permission denied" or "I/O error".
void rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::error_code& ec);

}  // namespace brm::updater
