// Helper process of the crash test: backs up, installs and restores worlds in an endless loop
// until it is killed. Before each operation it appends one line to a journal naming the world
// and the digest of every file the world has, so the test can look for them after a kill
// ("keep {name} {digest}..."), or "play {name}" before the step that plays the game. Before an
// install or a restore the line also names what the world holds once it is done
// ("keep {name} {digest}... | {digest}..."): after a kill and the repair of the next start the
// world must be exactly one or the other. Some installs run into something placed where the
// new content goes, so that they fail once the world has gone into its backup and roll back;
// their line names the old content on both sides.
//
// On its standard output it names each phase as it reaches it, one line each, so that the test
// can kill it at moments of every phase whatever the machine's speed: "step {kind}" right after
// the journal line ({kind}: install, blocked, restore, backup, play), "unpacked" once an
// install has unpacked and is about to move the world, "installed" once the install has ended
// (also a failed one) and "done" when the step has ended.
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

#include "child_steps.h"

namespace fs = std::filesystem;
using namespace brm::local;
using namespace brm::local::child;

namespace {

// The digests of a content list except minimap caches.
std::string content_digests(const fs::path& base, const std::string& name) {
    std::string out;
    if (const auto content = _content(base, name)) {
        for (const auto& f : content->files) {
            if (!is_excluded(f.name))
                out += " " + sha256_file(f.path, false);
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
    for (const char* name : worlds_of_run)
        unblock(cfg.worlds_path(), name);
    const fs::path log = scratch / "journal";
    InstallHooks hooks;
    hooks.commit = [] {
        phase("unpacked", 6);
        return true;
    };
    try {
        for (long step = 0;; ++step) {
            const std::string name = worlds_of_run[rng() % 2];
            const std::string tag = seed + "." + std::to_string(step);
            const int what = static_cast<int>(rng() % 7);
            const std::string old = item_digests(cfg.worlds_path(), name);
            if (what <= 2 || what == 6) {
                // Some installs run into something where the new content goes, so that placing
                // fails once the world has gone into its backup: the roll-back.
                const std::string blocked = what == 6 ? block(cfg.worlds_path(), name) : "";
                // A new server version, packed from a world made on the side.
                const bool folder = blocked.empty() ? rng() % 3 != 0 : blocked == "folder";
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
                const std::string fmt = folder ? "folder" : "legacy";
                if (!blocked.empty()) {
                    journal(log, "keep " + name + old + " |" + old);
                    phase("step blocked", 6);
                    try {
                        install_archive(cfg, name, snap->zip, fmt, stamp, hooks);
                        std::fprintf(stderr, "a blocked install succeeded\n");
                        return 5;
                    } catch (const brm::FsError&) {
                        // expected: the world is back as it was
                    }
                    phase("installed", 6);
                    unblock(cfg.worlds_path(), name);
                } else {
                    journal(log, "keep " + name + old + " |" +
                                     content_digests(packer.worlds_path(), name));
                    phase("step install", 6);
                    install_archive(cfg, name, snap->zip, fmt, stamp, hooks);
                    phase("installed", 6);
                }
                fs::remove_all(snap->dir);
            } else if (what == 3) {
                // The game's own writes may replace the world's bytes: nothing to look for.
                journal(log, "play " + name);
                phase("step play", 6);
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
                if (saved.empty()) {
                    journal(log, "keep " + name + old);
                    phase("step restore", 6);
                } else {
                    const auto& chosen = saved[rng() % saved.size()];
                    journal(log, "keep " + name + old + " |" +
                                     content_digests(cfg.backup_path(), chosen.prefix));
                    phase("step restore", 6);
                    restore_backup(cfg, name, chosen);
                }
            } else {
                // The next start settles a plain backup too: "|" and nothing, all gone.
                journal(log, "keep " + name + old + " |");
                phase("step backup", 6);
                backup(cfg, name);
            }
            phase("done", 6);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", brm::error_kind(e).c_str(), e.what());
        return 1;
    }
}
