#pragma once
// The record of an install in progress, written before the world starts to move, so that a
// failure or a kill midway can put the world back exactly as it was.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"

namespace brm::local {

struct WorldItem;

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

// The suffixes of `items`, in order: a record's `items`.
std::vector<std::string> suffixes_of(const std::vector<WorldItem>& items);

// Writes the record atomically. Throws FsError.
void write_install_record(const std::filesystem::path& path, const InstallRecord& record);

// Settles the record of an interrupted step: finishes a plain backup (finish_backup) or undoes
// an install (undo_install). Repeatable. Throws FsError.
void settle_record(const config::Config& cfg, const InstallRecord& record);

// Removes what was placed of the new content (when placing) and puts back, from the backup,
// every item of the world that had reached it. Repeatable: a second run after a kill midway
// gives the same world. Throws FsError.
void undo_install(const InstallRecord& record);

// For a handler of a step that failed once the world began to move: undoes it (undo_install)
// and removes `record_path` (a failure to remove it is only logged, naming the record as that
// of `record_kind`), then returns so that the caller lets the step's error go on. When the
// undo fails too, throws FsError "{failure} Detalle: {the step's error}" with the undo's error
// nested, and the record stays for the next start.
void undo_after_failure(const InstallRecord& record, const std::filesystem::path& record_path,
                        const std::string& failure, const char* record_kind);

}  // namespace brm::local
