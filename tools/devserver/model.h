#pragma once
// What the reference server keeps: users, worlds with their versions, the published client and
// the play sessions, with the JSON file that lets a restarted server keep them. Not locked:
// the server holds its own mutex around every use.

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
    std::optional<std::string> group;
    std::vector<std::string> visible_to;  // user names; empty means every user
    std::vector<Record> versions;         // oldest first

    bool visible(const std::string& user) const;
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
    // The user name for a token, nullopt when no user has it.
    std::optional<std::string> user_for_token(const std::string& token) const;
    // Bytes of the archives of every stored version that `user` uploaded.
    std::uint64_t stored_by(const std::string& user) const;

    std::map<std::string, std::string> users;  // SHA-256 of the token -> display name
    std::vector<World> worlds;
    int next_world_id = 1;
    std::optional<Release> release;
    std::vector<Session> sessions;  // kept in memory only

private:
    void load();
    std::filesystem::path dir_;
};

}  // namespace brm::devserver::detail
