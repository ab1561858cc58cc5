#pragma once
// What the store's helper processes (crash_child.cpp, kill_child.cpp) share: their report lines,
// the bytes they write, the digests they name (which the tests that kill them compare) and the
// block that makes an install fail. POSIX only, like those tests.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "store/backups.h"
#include "store/content.h"

namespace brm::local::child {

namespace fs = std::filesystem;

// Writes `line` and a line break to standard output in one write(), unbuffered: the test reads
// it the moment it is written and a kill never leaves half a line. Exits with `fail_status`
// when the write fails.
inline void phase(const std::string& line, int fail_status) {
    const std::string text = line + "\n";
    if (::write(1, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::exit(fail_status);
}

// Writes `bytes` to `path`, creating its folders; exits with status 4 when it cannot.
inline void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::exit(4);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// `size` bytes that no other step of any run writes: `tag` (which holds the seed) leads them.
inline std::string unique_bytes(std::mt19937_64& rng, const std::string& tag, std::size_t size) {
    std::string out = tag + ":";
    while (out.size() < size)
        out += static_cast<char>('a' + rng() % 26);
    return out;
}

// The digests of every file of the world `name`'s items in `worlds` except minimap caches,
// sorted.
inline std::vector<std::string> world_digests(const fs::path& worlds, const std::string& name) {
    std::vector<std::string> out;
    for (const WorldItem& item : _present(worlds, name)) {
        if (!item.is_dir) {
            out.push_back(sha256_file(item.path, false));
            continue;
        }
        for (const auto& e : fs::recursive_directory_iterator(item.path)) {
            if (!e.is_regular_file())
                continue;
            const auto rel = e.path().lexically_relative(item.path).generic_string();
            if (!is_excluded(rel))
                out.push_back(sha256_file(e.path(), false));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The same digests as " {digest}" words, for a report line.
inline std::string item_digests(const fs::path& worlds, const std::string& name) {
    std::string out;
    for (const auto& digest : world_digests(worlds, name))
        out += " " + digest;
    return out;
}

// What makes placing fail: a folder where "{name}.fwl" goes (the world is then no legacy one)
// or a file where the folder "{name}" goes (the world is then no folder one). Returns the
// format whose placing it blocks, or nothing when the world's shape leaves no room for one.
inline std::string block(const fs::path& worlds, const std::string& name) {
    const fs::path fwl = worlds / config::utf8_path(name + ".fwl");
    const fs::path folder = worlds / config::utf8_path(name);
    std::error_code ec;
    if (!fs::exists(fwl, ec)) {
        fs::create_directories(fwl / "x", ec);
        return ec ? "" : "legacy";
    }
    if (!fs::exists(folder, ec)) {
        std::FILE* f = std::fopen(folder.c_str(), "wb");
        if (!f)
            return "";
        std::fclose(f);
        return "folder";
    }
    return "";
}

// Removes what block() put there (also after a kill: at the start of the next run).
inline void unblock(const fs::path& worlds, const std::string& name) {
    const fs::path fwl = worlds / config::utf8_path(name + ".fwl");
    const fs::path folder = worlds / config::utf8_path(name);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(fwl, ec)))
        fs::remove_all(fwl, ec);
    if (fs::is_regular_file(fs::symlink_status(folder, ec)))
        fs::remove(folder, ec);
}

}  // namespace brm::local::child
