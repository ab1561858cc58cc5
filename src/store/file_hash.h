#pragma once
// Internal: the file digest together with the status it was keyed by, so a caller that also
// needs the size and time makes a single status call per file.

#include <filesystem>
#include <string>

#include "store/os_fs.h"

namespace brm::local {

// As sha256_file; `st` receives the status the cache key was built from.
std::string sha256_file_stat(const std::filesystem::path& path, bool cached, os::FileStat& st);

}  // namespace brm::local
