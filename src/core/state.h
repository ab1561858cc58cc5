#pragma once
// The sync state: for every server world, the server version that this PC's copy matches.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace brm::config {

// What this PC last had of a world.
struct StateEntry {
    std::string name;            // the world's name on this PC when the entry was written
    std::string stamp;           // the server version's stamp (or a backup label's stamp)
    std::string content_sha256;  // that version's content fingerprint, 64 hex digits

    bool operator==(const StateEntry&) const = default;
};

// The records of "state.json", keyed by the world's id as decimal text, in file order.
//
// Files of another shape never crash the load and lose no valid data: a top level that is
// not an object, or a `worlds` that is not an object, gives an empty state. An entry that is
// not an object, lacks one of its three keys or holds a non-text value there is kept as it is
// (and written back unchanged) but get() reports it absent, as a world this PC knows nothing
// reliable about, until set() replaces it. Extra keys inside an entry stay until set().
//
// Thread-safe: an internal mutex guards the entries (the flows need no lock of their own).
class State {
public:
    // An empty state written to `path`.
    explicit State(std::filesystem::path path);
    State(const State& other);
    State& operator=(const State& other);

    // The state in `path` (default STATE_PATH), or an empty one when the file is missing,
    // unreadable or malformed. Never fails. A file that is there but could not be read (or whose
    // top level or `worlds` is of another shape) is kept aside (_keep_aside) by the first set().
    static State load(const std::filesystem::path& path);
    static State load();

    // The entry under the id's decimal text, or nullopt (also for a damaged entry, see above).
    std::optional<StateEntry> get(std::int64_t world_id) const;

    // Replaces the entry under the id (in its place; a new one goes last) with exactly these
    // three fields, then writes the whole file at once. Throws FsError when the write fails;
    // the entry stays set in memory, so the next successful set() also writes it. A text that
    // is not valid UTF-8 is refused with FsError before anything changes.
    void set(std::int64_t world_id, const std::string& name, const std::string& stamp,
             const std::string& content_sha256);

    // Reads the file again as load() does, replacing what this object holds. For a file that
    // another process may have written meanwhile (a play session started from Steam): call it
    // with no set() of this process under way. Never fails.
    void reload();

    const std::filesystem::path& path() const { return path_; }
    // The `worlds` object as it would be written (a copy).
    nlohmann::ordered_json worlds() const;

private:
    std::filesystem::path path_;
    nlohmann::ordered_json worlds_;
    bool unreadable_ = false;  // the loaded file could not be taken; cleared once kept aside
    mutable std::mutex mutex_;
};

}  // namespace brm::config
