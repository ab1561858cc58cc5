#pragma once
// The record of an install in progress, written before the world starts to move, so that a
// failure or a kill midway can put the world back exactly as it was.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"

namespace brm::local {

struct InstallRecord {
    std::string name;              // the world
    std::string format;            // of the new content: what placing puts under the name
    std::filesystem::path worlds;  // the worlds folder and the backup folder at that time
    std::filesystem::path backups;
    std::vector<std::string> items;    // the suffixes of the world's items before it moved
    std::optional<std::string> label;  // its backup label, once chosen
    bool placing = false;              // the world has left completely; new content is coming
    // A plain backup, not an install: settled by finishing the move (every item goes to its
    // backup), since no new content waits to be placed.
    bool finish = false;
};

// Writes the record atomically. Throws FsError.
void write_install_record(const std::filesystem::path& path, const InstallRecord& record);

// Settles the record of an interrupted step: finishes a plain backup (finish_backup) or undoes
// an install (undo_install). Repeatable. Throws FsError.
void settle_record(const config::Config& cfg, const InstallRecord& record);

// Removes what was placed of the new content (when placing) and puts back, from the backup,
// every item of the world that had reached it. Repeatable: a second run after a kill midway
// gives the same world. Throws FsError.
void undo_install(const InstallRecord& record);

}  // namespace brm::local
