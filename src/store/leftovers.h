#pragma once
// What interrupted runs leave behind, and settling it at start-up: an install cut short, the
// temporary folders of downloads, snapshots, installs and restores, and the half copies of moves
// across volumes.

#include <chrono>
#include <cstddef>
#include <filesystem>

#include "core/config.h"

namespace brm::local {

using namespace std::chrono_literals;

// The prefixes of the program's temporary folders: download, install, restore, snapshot and
// the preview of a version's changes.
inline constexpr const char* TEMP_PREFIXES[] = {"brm_dl_", "brm_x_", "brm_restore_", "brm_up_",
                                                "brm_pv_"};

// The folder of the temporary folder where versions' archives are kept between a preview, a
// cut download and the confirmed one; each is named by 32 hex digits and ".zip".
inline constexpr const char* KEPT_FOLDER = "brm_bajadas";

// Removes, with everything in them, the program's own leftovers: folders in `temp` named by a
// prefix of TEMP_PREFIXES and a TempFolder suffix whose TEMP_LOCK_FILE no running process
// holds, whatever their age (one without that file, from an older client or still being made,
// only once last changed more than `min_age` ago); and entries of the worlds and backup
// folders last changed more than `min_age` ago whose name ends in a half copy's mark
// (PART_MARK and its suffix); and kept archives in KEPT_FOLDER last changed more than `min_age`
// ago. Nothing else is ever touched; links are never followed. Returns
// how many were removed; one that cannot be removed is skipped. Throws nothing.
std::size_t remove_leftovers(const config::Config& cfg, std::chrono::seconds min_age = 24h,
                             const std::filesystem::path& temp = {});

// At start-up, in both modes and before any flow: settles an interrupted install, restore or
// plain backup (repair_interrupted_install) and removes leftovers (remove_leftovers, with a day
// for what has no lock to tell). Every failure is only logged: nothing here may keep the client
// from starting.
void settle_at_start(const config::Config& cfg);

}  // namespace brm::local
