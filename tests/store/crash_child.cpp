// Helper process of the crash test: backs up, installs and restores worlds in an endless loop
// until it is killed. Before each operation it appends one line to a journal naming the world
// and the digest of every file the world has, so the test can look for them after a kill
// ("keep {name} {digest}..."), or "play {name}" before the step that plays the game.
//
// Usage: store_crash_child <scratch folder> <seed>
//   <scratch>/worlds, <scratch>/bkp: the folders of the run; <scratch>/journal: the journal.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "core/config.h"
#include "core/errors.h"
#include "store/archive.h"
#include "store/backups.h"
#include "store/content.h"
#include "store/install.h"
#include "store/os_fs.h"

namespace fs = std::filesystem;
using namespace brm::local;

namespace {

// Every file of the world's items except minimap caches, as "digest" words.
std::string item_digests(const fs::path& worlds, const std::string& name) {
    std::string out;
    for (const WorldItem& item : _present(worlds, name)) {
        if (!item.is_dir) {
            out += " " + sha256_file(item.path, false);
            continue;
        }
        for (const auto& e : fs::recursive_directory_iterator(item.path)) {
            if (!e.is_regular_file())
                continue;
            const auto rel = e.path().lexically_relative(item.path).generic_string();
            if (!is_excluded(rel))
                out += " " + sha256_file(e.path(), false);
        }
    }
    return out;
}

void journal(const fs::path& path, const std::string& line) {
    // One write() per line: a kill never leaves half a line.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        std::exit(3);
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::exit(3);
    ::close(fd);
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::exit(4);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Bytes that no other step of any run writes: the seed and step are in them.
std::string unique_bytes(std::mt19937_64& rng, const std::string& tag, std::size_t size) {
    std::string out = tag + ":";
    while (out.size() < size)
        out += static_cast<char>('a' + rng() % 26);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const fs::path scratch = argv[1];
    const std::string seed = argv[2];
    std::mt19937_64 rng(std::stoull(seed));
    brm::config::Config cfg;
    cfg.set_worlds_dir((scratch / "worlds").string());
    cfg.set_backup_dir((scratch / "bkp").string());
    cfg.set_keep_local_backups(3);
    brm::config::Config packer;
    packer.set_worlds_dir((scratch / "pack" / seed).string());

    const char* worlds_of_run[] = {"Folder World", "Ñandú"};
    try {
        for (long step = 0;; ++step) {
            const std::string name = worlds_of_run[rng() % 2];
            const std::string tag = seed + "." + std::to_string(step);
            const int what = static_cast<int>(rng() % 6);
            if (what == 3) {
                // The game's own writes may replace the world's bytes: nothing to look for.
                journal(scratch / "journal", "play " + name);
            } else {
                journal(scratch / "journal",
                        "keep " + name + item_digests(cfg.worlds_path(), name));
            }
            if (what <= 2) {
                // A new server version, packed from a world made on the side.
                const bool folder = rng() % 3 != 0;
                fs::remove_all(packer.worlds_path());
                const fs::path side = packer.worlds_path();
                if (folder) {
                    write_bytes(side / name / "db" / "world.db", unique_bytes(rng, tag, 200'000));
                    write_bytes(side / name / "meta.fwl", unique_bytes(rng, tag + "m", 100));
                    write_bytes(side / name / "cacheMinimap_1", unique_bytes(rng, tag + "c", 10));
                } else {
                    write_bytes(side / (name + ".db"), unique_bytes(rng, tag, 200'000));
                    write_bytes(side / (name + ".fwl"), unique_bytes(rng, tag + "m", 100));
                }
                const auto snap = snapshot(packer, name);
                const std::string stamp = stamp_of(1'700'000'000 + static_cast<long>(rng() % 50));
                install_archive(cfg, name, snap->zip, folder ? "folder" : "legacy", stamp);
                fs::remove_all(snap->dir);
            } else if (what == 3) {
                // The game plays: one content file changes, and an old save appears.
                const auto content = _content(cfg.worlds_path(), name);
                if (content) {
                    write_bytes(content->files.front().path, unique_bytes(rng, tag + "p", 5000));
                }
                if (rng() % 2) {
                    write_bytes(cfg.worlds_path() / (name + ".db.old"),
                                unique_bytes(rng, tag + "o", 300));
                }
            } else if (what == 4) {
                const auto saved = list_backups(cfg, name);
                if (!saved.empty())
                    restore_backup(cfg, name, saved[rng() % saved.size()]);
            } else {
                backup(cfg, name);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", brm::error_kind(e).c_str(), e.what());
        return 1;
    }
}
