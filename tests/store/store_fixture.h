#pragma once
// A worlds folder and a backup folder in a fresh temporary folder, a Config pointing at them,
// and local time pinned to a zone with daylight saving time.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/config.h"
#include "core/errors.h"
#include "store/content.h"
#include "store/os_fs.h"
#include "support/temp_dir.h"

namespace brm::test {

// Central European time: one hour east of UTC, two in summer.
inline constexpr const char* kTestZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// A folder on another volume than `than`, when the machine has one: /dev/shm is a tmpfs on most
// Linux machines. (The Windows tests meet a second drive in tests/windows instead.)
inline std::optional<std::filesystem::path> other_volume(const std::filesystem::path& than) {
#ifdef _WIN32
    (void)than;
    return std::nullopt;
#else
    struct stat a {
    }, b{};
    if (::stat("/dev/shm", &a) != 0 || ::stat(than.c_str(), &b) != 0 || a.st_dev == b.st_dev ||
        ::access("/dev/shm", W_OK) != 0) {
        return std::nullopt;
    }
    return std::filesystem::path("/dev/shm");
#endif
}

class StoreTest : public ::testing::Test {
private:
    static void list_below(const std::filesystem::path& dir, const std::string& rel,
                           std::vector<std::string>& out) {
        std::error_code ec;
        for (const auto& e : local::os::list_folder(dir, ec)) {
            const std::string path = rel + utf8(e.path.filename());
            const bool folder = e.kind == local::os::Kind::folder;
            out.push_back(folder ? path + "/" : path);
            if (folder)
                list_below(e.path, path + "/", out);
        }
    }

protected:
    StoreTest() : tz_("TZ", kTestZone) {
        ::tzset();
        cfg_.set_worlds_dir(path_text(worlds()));
        cfg_.set_backup_dir(path_text(bkp()));
    }
    // The store's own removal first: MinGW's std::filesystem::remove_all, which TempDir uses,
    // loops for ever on a tree beyond 260 characters.
    ~StoreTest() override {
        std::error_code ec;
        local::os::remove_tree(dir_.path(), ec);
    }

    std::filesystem::path worlds() const { return dir_ / "worlds_local"; }
    std::filesystem::path bkp() const { return dir_ / "worlds_local_bkp"; }

    // Writes `bytes` to `path` and, when given, times it at the local `stamp`.
    static void put(const std::filesystem::path& path, const std::string& bytes,
                    const std::string& stamp = "") {
        write_file(path, bytes);
        if (!stamp.empty())
            set_time(path, stamp);
    }
    static void set_time(const std::filesystem::path& path, const std::string& stamp) {
        local::os::set_file_times(path, *local::parse_stamp(stamp));
    }
    // Everything below `dir` by its path there ("/" between components), a folder with a
    // final "/", sorted; empty when `dir` is missing. Listed through the store's own calls, so
    // that it works beyond 260 characters on Windows.
    static std::vector<std::string> tree_entries(const std::filesystem::path& dir) {
        std::vector<std::string> out;
        list_below(dir, "", out);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The file's modification time as a local stamp.
    static std::string stamp_on_disk(const std::filesystem::path& path) {
        return local::stamp_of(local::os::stat_file(path).mtime_ns / 1'000'000'000);
    }

    TempDir dir_;
    ScopedEnv tz_;
    config::Config cfg_;
};

}  // namespace brm::test
