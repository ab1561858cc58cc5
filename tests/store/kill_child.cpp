// Helper process of the kill-and-settle test: runs one step that moves a world's items, or the
// start-up repair, and reports its phases on standard output, one line each, so that the test
// can kill it a chosen time after a phase began.
//
// Usage:
//   store_kill_child step <kind> <worlds> <backups> <seed>
//     Makes sure the world "Mundo Ñ" is there (a fresh one of a random shape when it is not),
//     prepares the step, prints "keep {digest}... | {digest}..." (the world's files before the
//     step, then what the world holds once the step is done), then "step", runs the step and
//     prints "done". Kinds: "backup" (a plain backup), "identical" (a plain backup whose
//     identical copy already lies in the backup folder, so that its items are deleted rather
//     than moved), "install_fail" (an install that fails once the world went into its backup,
//     and puts it back).
//   store_kill_child repair <worlds> <backups>
//     Prints "repair", settles what an interrupted step left (the start-up repair), prints
//     "done".
// Temporary folders go to TMPDIR, which the test sets.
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
#include "store/file_ops.h"
#include "store/install.h"
#include "store/os_fs.h"

#include "child_steps.h"

namespace fs = std::filesystem;
using namespace brm::local;
using namespace brm::local::child;

namespace {

const std::string kName = "Mundo Ñ";

// A fresh world of one of three shapes: a folder world with an old save beside it, a legacy
// world with an old save, or a folder world with loose legacy files beside it. Several files,
// so that a copy to another volume takes a while.
void make_world(const fs::path& worlds, std::mt19937_64& rng, const std::string& tag) {
    const int shape = static_cast<int>(rng() % 3);
    const fs::path folder = worlds / brm::config::utf8_path(kName);
    auto loose = [&](const std::string& ext) {
        return worlds / brm::config::utf8_path(kName + ext);
    };
    if (shape != 1) {
        write_bytes(folder / "db" / "world.db", unique_bytes(rng, tag + "d", 120'000));
        write_bytes(folder / "meta.fwl", unique_bytes(rng, tag + "m", 100));
        for (int i = 0; i < 6; ++i) {
            write_bytes(folder / "mapas" / ("m" + std::to_string(i) + ".bin"),
                        unique_bytes(rng, tag + "p" + std::to_string(i), 30'000));
        }
        write_bytes(folder / "cacheMinimap_1", unique_bytes(rng, tag + "c", 10));
    }
    if (shape != 0) {
        write_bytes(loose(".db"), unique_bytes(rng, tag + "l", 100'000));
        write_bytes(loose(".fwl"), unique_bytes(rng, tag + "f", 100));
    }
    write_bytes(loose(shape == 1 ? ".fwl.old" : ".db.old"), unique_bytes(rng, tag + "o", 300));
}

// Times every file of the world at `when` and copies each item to its backup name under that
// stamp, unless one of the names is taken: the backup then finds an identical backup there.
void make_identical_backup(const brm::config::Config& cfg, std::int64_t when) {
    const auto items = _present(cfg.worlds_path(), kName);
    for (const WorldItem& item : items) {
        if (!item.is_dir) {
            os::set_file_times(item.path, when);
            continue;
        }
        for (const auto& e : fs::recursive_directory_iterator(item.path)) {
            if (e.is_regular_file())
                os::set_file_times(e.path(), when);
        }
    }
    const std::string label = stamp_of(when);
    fs::create_directories(cfg.backup_path());
    for (const WorldItem& item : items) {
        std::error_code ec;
        if (fs::exists(_backup_target(cfg.backup_path(), kName, item, label), ec))
            return;
    }
    for (const WorldItem& item : items)
        copy_into_place(item.path, _backup_target(cfg.backup_path(), kName, item, label));
}

int run_step(const brm::config::Config& cfg, const std::string& kind, const std::string& seed) {
    std::mt19937_64 rng(std::stoull(seed));
    const fs::path worlds = cfg.worlds_path();
    unblock(worlds, kName);
    if (_present(worlds, kName).empty())
        make_world(worlds, rng, seed);
    const std::string before = item_digests(worlds, kName);
    if (kind == "backup" || kind == "identical") {
        if (kind == "identical")
            make_identical_backup(cfg, 1'700'000'000 + static_cast<std::int64_t>(rng() % 4));
        phase("keep" + before + " |", 3);
        phase("step", 3);
        backup(cfg, kName);
    } else if (kind == "install_fail") {
        const std::string blocked = block(worlds, kName);
        if (blocked.empty()) {
            // The world holds both shapes: nothing can stand in the way; a plain backup instead.
            phase("keep" + before + " |", 3);
            phase("step", 3);
            backup(cfg, kName);
        } else {
            brm::config::Config packer;
            packer.set_worlds_dir((cfg.worlds_path().parent_path() / ("pack_" + seed)).string());
            fs::remove_all(packer.worlds_path());
            const fs::path side = packer.worlds_path();
            if (blocked == "folder") {
                write_bytes(side / brm::config::utf8_path(kName) / "db" / "world.db",
                            unique_bytes(rng, seed + "n", 100'000));
            } else {
                write_bytes(side / brm::config::utf8_path(kName + ".db"),
                            unique_bytes(rng, seed + "n", 100'000));
                write_bytes(side / brm::config::utf8_path(kName + ".fwl"),
                            unique_bytes(rng, seed + "k", 100));
            }
            const auto snap = snapshot(packer, kName);
            fs::remove_all(side);
            phase("keep" + before + " |" + before, 3);
            phase("step", 3);
            try {
                install_archive(cfg, kName, snap->zip, blocked, stamp_of(1'700'000'000));
                std::fprintf(stderr, "a blocked install succeeded\n");
                return 5;
            } catch (const brm::FsError&) {
                // expected: the world is back as it was
            }
            fs::remove_all(snap->dir);
            unblock(worlds, kName);
        }
    } else {
        return 2;
    }
    phase("done", 3);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "step" && argc == 6) || (mode == "repair" && argc == 4)))
        return 2;
    const int at = mode == "step" ? 3 : 2;
    brm::config::Config cfg;
    cfg.set_worlds_dir(argv[at]);
    cfg.set_backup_dir(argv[at + 1]);
    cfg.set_keep_local_backups(3);
    try {
        if (mode == "repair") {
            phase("repair", 3);
            repair_interrupted_install(cfg);
            phase("done", 3);
            return 0;
        }
        return run_step(cfg, argv[2], argv[5]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", brm::error_kind(e).c_str(), e.what());
        return 1;
    }
}
