#pragma once
// Where the running executable lies, one implementation per OS (self_posix.cpp,
// self_windows.cpp). A plain header: the Windows file includes nothing else of ours.

#include <filesystem>

namespace brm::updater {

// The path of the running executable as the system knows it (not argv[0], which the caller
// of the program chooses). Throws FsError when the system cannot tell.
std::filesystem::path executable_path();

}  // namespace brm::updater
