#pragma once
// What the reference server keeps: users with their tokens and groups, worlds with their
// versions, the published client and the play sessions, with the JSON file that lets a
// restarted server keep them. Not locked: the server holds its own mutex around every use.
//
// Who sees what: a world whose group is one of the server's groups is seen by that group's
// members; a world's `visible_to` names more users who see it; a world with neither (no group,
// or a group that is only a label, and no names) is seen by every user. A play session is seen
// by the users who share a group with its player, or a world seen by some users only that both
// see; users in no group share the common one, so a server without groups lists every session
// to everyone.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devserver/devserver.h"

namespace brm::devserver::detail {

struct World {
    int id = 0;
    std::string name;
    std::optional<std::string> group;     // a group's name, or a label only (see above)
    std::vector<std::string> visible_to;  // user names who see it besides the group's members
    std::vector<Record> versions;         // oldest first

    // The world record of GET /worlds: id, name, group, latest (null without versions).
    Record record() const;
    const Record* find_version(const std::string& stamp) const;
};

struct Release {
    std::string version;
    std::vector<ChangelogEntry> changelog;
    std::string path;
    std::string sha256;
    std::optional<Record> info_override;

    // The update information served at "/api/v1/client".
    Record info() const;
};

struct Session {
    std::string name;
    std::string started_at;    // ISO 8601, as announced
    std::int64_t started = 0;  // the same moment in seconds, for expiry
};

// A session older than this counts as over: its client never said so (a crash, a lost
// connection), and "someone is playing" must not stay true forever.
inline constexpr std::int64_t SESSION_MAX_AGE_S = 12 * 3600;

class Model {
public:
    // Loads "store.json" from `data_dir` when it exists; creates the folder otherwise.
    explicit Model(std::filesystem::path data_dir);

    // Writes "store.json" through a temporary file and a rename, so a crash keeps the old one.
    void save() const;

    std::filesystem::path archive_path(int world_id, const std::string& stamp) const;
    std::filesystem::path client_path() const { return dir_ / "client" / "brasmereclient.exe"; }
    std::filesystem::path temp_dir() const { return dir_ / "tmp"; }

    World* find(int world_id);
    const World* find(int world_id) const;
    // The active user for a token, nullopt when no active user has it.
    std::optional<std::string> user_for_token(const std::string& token) const;
    // Whether `user` sees world `w` (see the top of this file).
    bool sees(const World& w, const std::string& user) const;
    // Whether `viewer` sees the play session of `player`.
    bool sees_session(const std::string& viewer, const std::string& player) const;
    // Drops what a server killed at the wrong moment left in the archives folder: archives no
    // version lists, which would otherwise pile up with every such kill.
    void sweep_archives() const;
    // Bytes of the archives of every stored version that `user` uploaded.
    std::uint64_t stored_by(const std::string& user) const;

    std::map<std::string, std::string> tokens;  // SHA-256 of the token -> user name
    std::map<std::string, bool> people;         // user name -> active (false: disabled)
    std::map<std::string, std::vector<std::string>> groups;  // name -> members, sorted
    std::vector<World> worlds;
    int next_world_id = 1;
    std::optional<Release> release;
    std::vector<Session> sessions;  // kept in memory only

private:
    void load();
    std::filesystem::path dir_;
};

}  // namespace brm::devserver::detail
