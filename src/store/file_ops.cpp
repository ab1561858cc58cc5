#include "store/file_ops.h"

#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/file_lock.h"
#include "store/folder_tree.h"
#include "store/os_fs.h"

namespace brm::local {

namespace fs = std::filesystem;

namespace {

void copy_file_keep_time(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    os::copy_file(from, to, ec);
    throw_if(ec, "No se pudo copiar", from);
    os::copy_mtime(from, to);
}

void copy_dir_keep_times(const fs::path& from, const fs::path& to) {
    make_folders(to);
    std::error_code ec;
    const std::vector<os::Entry> entries = os::list_folder(from, ec);
    throw_if(ec, "No se pudo leer la carpeta", from);
    for (const os::Entry& e : entries) {
        const fs::path target = to / e.path.filename();
        if (e.kind == os::Kind::folder) {
            copy_dir_keep_times(e.path, target);
        } else {
            copy_file_keep_time(e.path, target);
        }
    }
    // A folder's own time is set last: filling it changed it. Only its files' times matter
    // enough to fail the copy.
    try {
        os::copy_mtime(from, to);
    } catch (const FsError&) {
    }
}

std::string random_suffix() {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    for (int i = 0; i < 10; ++i)
        out += kChars[gen() % (sizeof(kChars) - 1)];
    return out;
}

// Whether a rename failed only because source and target lie on different volumes.
bool is_cross_volume(const std::error_code& ec) {
#ifdef _WIN32
    // ERROR_NOT_SAME_DEVICE, in case the library does not map it to the portable condition.
    if (ec.category() == std::system_category() && ec.value() == 17)
        return true;
#endif
    return ec == std::errc::cross_device_link;
}

}  // namespace

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return os::kind_of(p, ec) == os::Kind::file;
}

void copy_keep_times(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const os::Kind kind = os::kind_of(from, ec);
    if (!ec && kind == os::Kind::none)
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    throw_if(ec, "No se pudo leer el estado de", from);
    if (kind == os::Kind::folder) {
        copy_dir_keep_times(from, to);
    } else {
        copy_file_keep_time(from, to);
    }
}

void move_path(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    os::rename_path(from, to, ec);
    if (!ec)
        return;
    if (!is_cross_volume(ec))
        throw fs_error("No se pudo mover", from, ec);
    // Another volume: a crash midway never leaves a half copy under the real name.
    copy_into_place(from, to);
    os::remove_tree(from, ec);
    throw_if(ec, "No se pudo borrar", from);
}

void copy_into_place(const fs::path& from, const fs::path& to) {
    fs::path part = to;
    part += PART_MARK + random_suffix();
    try {
        copy_keep_times(from, part);
    } catch (...) {
        std::error_code ignored;
        os::remove_tree(part, ignored);
        throw;
    }
    std::error_code ec;
    os::rename_path(part, to, ec);
    if (ec) {
        std::error_code ignored;
        os::remove_tree(part, ignored);
        throw fs_error("No se pudo mover", from, ec);
    }
}

namespace {

// The locks of this process's temporary folders, by folder. Never destroyed: a worker may
// still remove its folder while the program leaves.
struct HeldFolders {
    std::mutex mutex;
    std::map<fs::path, config::FileLock> locks;
};

HeldFolders& held_folders() {
    static auto* held = new HeldFolders;
    return *held;
}

}  // namespace

TempFolder::TempFolder(const std::string& prefix) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    throw_if(ec, "No se encontró la carpeta temporal", base);
    for (int attempt = 0;; ++attempt) {
        fs::path candidate = base / (prefix + random_suffix());
        if (os::make_folder(candidate, ec)) {
            std::optional<config::FileLock> lock;
            try {
                lock = config::FileLock::try_acquire(candidate / TEMP_LOCK_FILE);
            } catch (...) {
                std::error_code ignored;
                os::remove_tree(candidate, ignored);
                throw;
            }
            // Without the lock, another process's sweep took the new folder for a leftover
            // and is removing it: a fresh name is taken.
            if (lock) {
                auto& held = held_folders();
                std::lock_guard guard(held.mutex);
                held.locks.insert_or_assign(candidate, std::move(*lock));
                path_ = std::move(candidate);
                return;
            }
        }
        if (ec || attempt > 100) {
            if (!ec)
                ec = std::make_error_code(std::errc::file_exists);
            throw fs_error("No se pudo crear la carpeta temporal", candidate, ec);
        }
    }
}

TempFolder::~TempFolder() {
    if (!path_.empty())  // not released
        remove_temp_folder(path_);
}

fs::path TempFolder::release() {
    return std::exchange(path_, fs::path());
}

void remove_temp_folder(const fs::path& dir) {
    {
        // Windows removes no file that is open: the lock goes first.
        auto& held = held_folders();
        std::lock_guard guard(held.mutex);
        held.locks.erase(dir);
    }
    std::error_code ignored;
    os::remove_tree(dir, ignored);
}

void remove_temp_folders() noexcept {
    std::vector<fs::path> dirs;
    try {
        auto& held = held_folders();
        std::lock_guard guard(held.mutex);
        for (const auto& [dir, lock] : held.locks)
            dirs.push_back(dir);
        held.locks.clear();
    } catch (...) {
        return;  // no memory left to list them: the next start's sweep removes them
    }
    for (const auto& dir : dirs) {
        std::error_code ignored;
        os::remove_tree(dir, ignored);
    }
}

}  // namespace brm::local
