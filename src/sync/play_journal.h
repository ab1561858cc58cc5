#pragma once
// The journal of a running play session: a small file in the application folder, written just
// before the game starts and removed once the session has ended, so that a client that died
// while the game ran (window closed, process killed, PC suspended) can catch up at its next
// start: end the stale session and offer the upload of what was played.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sync/ctx.h"

namespace brm::flows {

// What this PC had of one world when the game started.
struct JournalWorld {
    std::int64_t id = 0;
    std::string name;
    std::string stamp;           // the sync-state stamp; empty when the world had no entry
    std::string content_sha256;  // the sync-state fingerprint; empty likewise
};

struct PlayJournal {
    std::string server;                // the server's API base ("https://host/api/v1")
    bool session_open = true;          // the server still holds the session open
    double launched_at = 0;            // the launch time, seconds since 1970 with fraction
    std::vector<JournalWorld> worlds;  // the worlds of the session, in the server's order
};

// "play.json" and "play.lock" in the application folder, the folder of the sync-state file.
std::filesystem::path journal_path(const Ctx& ctx);
std::filesystem::path play_lock_path(const Ctx& ctx);

// Writes the journal atomically (like the settings). Throws FsError.
void write_journal(const std::filesystem::path& path, const PlayJournal& journal);

// The journal in `path`, or nullopt when there is none or it cannot be read as one.
std::optional<PlayJournal> read_journal(const std::filesystem::path& path);

// Removes the journal; a missing one is fine. Never throws (a failure is logged).
void remove_journal(const std::filesystem::path& path);

}  // namespace brm::flows
