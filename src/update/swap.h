#pragma once
// The part of self-update that touches only the executable's folder: the running program, the
// sibling files, the swap of the executable with its roll-back, and the clean-up. Apart from
// the download so that it builds without the network library.

#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

namespace brm::updater {

// The running program as the updater sees it; tests give their own.
struct Self {
    // Whether this run may replace its own executable: only the distributed build may.
    bool can_update = false;
    // The running executable.
    std::filesystem::path exe;
    // Renames `from` to `to`, replacing `to`; sets `ec` on failure. The real one is
    // rename_replacing (self_path.h).
    std::function<void(const std::filesystem::path&, const std::filesystem::path&,
                       std::error_code&)>
        rename;
};

// This process: can_update from the build (BRM_DISTRIBUTED), its own executable's path.
Self running();

// True only when the program runs as the distributed executable.
bool can_self_update();

// "{stem}.new{suffix}" and "{stem}.old{suffix}" beside `exe` ("brasmereclient.new.exe"; for a
// name without a suffix "{stem}.new").
struct Siblings {
    std::filesystem::path new_file;
    std::filesystem::path old_file;
};
Siblings _siblings(const std::filesystem::path& exe);

// Removes both siblings of `exe`, or without `exe` of the running executable (only when the
// running program may update itself). Missing files and every removal error are ignored.
void cleanup_old(std::optional<std::filesystem::path> exe = std::nullopt,
                 const Self& self = running());

// Puts `new_file` in the place of `exe`: removes the "old" sibling, renames `exe` to it, then
// renames `new_file` to `exe`; when that last rename fails, renames the old sibling back to
// `exe` and throws that failure. Works on the running executable (Windows allows renaming it).
// Throws FsError naming the file that failed.
void _swap(const std::filesystem::path& new_file, const std::filesystem::path& exe,
           const Self& self);

}  // namespace brm::updater
