#pragma once
// One variable of the process's environment as a path, the same way on every system.

#include <filesystem>
#include <optional>

namespace brm {

// The variable `name` (ASCII) of the process's environment as a path; nullopt when it is unset
// or empty. On Windows it is read from the wide environment, so no letter outside the ANSI code
// page is lost.
std::optional<std::filesystem::path> env_path(const char* name);

}  // namespace brm
