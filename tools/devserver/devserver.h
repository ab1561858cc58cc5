#pragma once
// The reference server: a real HTTP server on loopback that speaks the client's whole API, for
// tests and the demo. Its listen loop runs on a thread of its own; every public method is
// thread-safe and may be called while requests are being served.

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brm::devserver {

// A record as the server sends it (world, version, session, ...), member order kept.
using Record = nlohmann::ordered_json;

// The world's files for add_version_files: (content name, bytes), e.g. {"world.db", "..."}.
using Files = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* API_PREFIX = "/api/v1";
inline constexpr const char* VERSION_HEADER = "X-BRM-Client-Version";
inline constexpr const char* DEFAULT_EXE_PATH = "/descargar/brasmereclient.exe";

// What one upload may hold, checked from the archive's central directory before anything is
// unpacked, and what one user may keep stored in all.
struct UploadLimits {
    std::uint64_t max_archive_bytes = 8ull << 30;   // the request body
    std::uint64_t max_unpacked_bytes = 8ull << 30;  // sum of the entries' declared sizes
    std::size_t max_entries = 10000;
    std::uint64_t max_ratio = 200;                // unpacked size per archive byte
    std::uint64_t user_quota_bytes = 100ull << 30;  // archives of every version a user uploaded
};

struct Options {
    std::filesystem::path data_dir;  // created when missing; holds "store.json" and the archives
    int port = 0;                    // 0: an ephemeral port, see Server::port()
    std::string host = "127.0.0.1";
    // Keeps every request for requests(): for tests only, since it grows without end.
    bool keep_requests = true;
    // false: the data folder only, for the operator's commands while no server runs; port()
    // is then 0 and nothing is served.
    bool listen = true;
    UploadLimits limits;
};

// One misbehaviour for the requests of one endpoint. Fields combine: a delay, then either a
// replacement answer (status/body or redirect) or a damaged delivery of the normal answer.
struct Fault {
    std::optional<int> status;  // answer this status with `body` instead of the normal answer
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};      // wait before answering (also before a replacement)
    std::optional<std::size_t> cut_after;    // close the connection after N body bytes, with a
                                             // Content-Length that promises the whole body
    std::optional<std::size_t> stall_after;  // after N body bytes, send nothing for `stall`
    std::chrono::milliseconds stall{0};
    std::size_t throttle_bytes = 0;               // send the body in pieces of this size...
    std::chrono::milliseconds throttle_every{0};  // ...one piece per interval (slow but steady)
    bool corrupt = false;         // flip bytes of the body (an archive no longer matches its hash)
    bool malformed_json = false;  // send the first half of the normal JSON answer, status 200
    std::optional<std::string> redirect_to;  // answer `redirect_status` with this Location
    int redirect_status = 302;
    std::vector<std::pair<std::string, std::string>> headers;  // extra or replaced headers
    bool ignore_range = false;         // answer a Range request with the whole body and 200
    bool wrong_content_range = false;  // answer it with 206 and a Content-Range one byte off
    int times = 1;  // requests it hits before it is spent; 0 = every request until cleared
    // When valid, the answer also waits until it is ready (or the server stops).
    std::shared_future<void> hold;

    static Fault answer(int status, std::string body,
                        std::string content_type = "application/json");
    static Fault answer_json(int status, const nlohmann::json& body);
    static Fault delayed(std::chrono::milliseconds ms);
    // Holds the answer back until `until` is ready: a test releases it at the moment it chooses
    // instead of guessing how long its own steps take. A broken promise releases it too.
    static Fault held(std::shared_future<void> until);
    static Fault cut(std::size_t after_bytes);
    static Fault stalled(std::size_t after_bytes, std::chrono::milliseconds ms);
    static Fault throttled(std::size_t bytes, std::chrono::milliseconds every);
    static Fault corrupted();
    static Fault malformed();
    static Fault redirect(std::string url, int status = 302);
    static Fault ranges_ignored();
    static Fault range_misreported();

    // Makes the fault hit every matching request until Faults::clear().
    Fault& always() {
        times = 0;
        return *this;
    }
};

// Faults keyed by endpoint. An endpoint is a method ("GET", "POST", or "*" for any) and a path
// pattern in which "*" stands for any run of characters without "/", for example
// "/api/v1/worlds/*/versions/*/archive". The path is matched as sent (percent-encoding kept),
// without its query string. When several faults match, the oldest one that is not spent
// fires. Thread-safe.
class Faults {
public:
    Faults();
    ~Faults();
    Faults(const Faults&) = delete;
    Faults& operator=(const Faults&) = delete;

    void add(std::string method, std::string pattern, Fault fault);
    // Removes every fault, spent or not.
    void clear();
    // How many requests the faults added for exactly this method and pattern have hit.
    int hits(const std::string& method, const std::string& pattern) const;
    // Server side: the fault for this request, counting the hit; nullopt when none matches.
    std::optional<Fault> take(const std::string& method, const std::string& path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One part of a multipart form as it arrived.
struct FormPart {
    std::string name;
    std::string filename;      // empty for a plain field
    std::string content_type;  // empty when the part carried none
    std::string value;         // a plain field's text; empty for a file part
    std::size_t size = 0;      // bytes of the part's content
};

// One request as the server saw it.
struct RecordedRequest {
    std::string method;
    std::string path;                                          // without the query string
    std::vector<std::pair<std::string, std::string>> query;    // in the order sent
    std::vector<std::pair<std::string, std::string>> headers;  // sorted by name
    std::vector<FormPart> parts;                 // multipart requests only, in the order sent
    std::string body;                            // non-multipart bodies
    std::optional<nlohmann::ordered_json> json;  // the body as JSON, member order kept
    int status = 0;  // the status answered (0 when the connection was cut first)

    // The first header of this name (letter case ignored), nullopt when absent.
    std::optional<std::string> header(const std::string& name) const;
    // The first query parameter of this name, nullopt when absent.
    std::optional<std::string> param(const std::string& name) const;
};

// A changelog entry of the update information.
struct ChangelogEntry {
    std::string version;
    std::vector<std::string> changes;
};

// The client executable that the server publishes.
struct ClientRelease {
    std::string version;
    std::filesystem::path exe;  // copied into the data folder; its SHA-256 is announced
    std::vector<ChangelogEntry> changelog;
    std::string path = DEFAULT_EXE_PATH;  // where the executable is served
    // Replaces the whole update information at "/api/v1/client" (tests of odd answers); the
    // executable is still served at `path` and the header still names `version`.
    std::optional<Record> info_override;
};

// How a version enters the store through the in-process API.
struct NewVersion {
    std::string uploaded_by = "admin";
    std::optional<std::string> stamp;   // default: now, advanced past any stamp already taken
    std::optional<std::string> format;  // default: "legacy" for exactly world.db + world.fwl
    // false stores an archive as it is, unreadable or hostile names included (tests of the
    // client's refusals); its content_sha256 is then `content_sha256` or empty.
    bool check_entries = true;
    std::optional<std::string> content_sha256;  // announce this instead of the computed value
};

class Server {
public:
    // Loads what an earlier server left in `data_dir` and starts listening. Throws
    // std::runtime_error when the address cannot be bound (a port another server listens on
    // included) or another server holds `data_dir`, brm::FsError for an unusable folder.
    explicit Server(Options options);
    // Stops the server (see stop()).
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The port the server listens on.
    int port() const;
    // "http://{host}:{port}", the address the client is configured with.
    std::string url() const;
    // Stops listening, wakes every delayed or stalled answer, waits for the listen thread and
    // lets go of the data folder. Idempotent.
    void stop();

    Faults& faults();

    // The requests seen so far, oldest first, and a way to forget them.
    std::vector<RecordedRequest> requests() const;
    void clear_requests();

    // Replaces the clock that names new versions and dates play sessions (local time).
    void set_clock(std::function<std::chrono::system_clock::time_point()> now);

    // A user who authenticates with "Bearer {token}". Only a digest of the token is persisted.
    // A user may hold several tokens; a disabled user is active again.
    void add_user(const std::string& token, const std::string& name);
    // Every active user's name, sorted (with or without tokens).
    std::vector<std::string> users() const;
    // Forgets every token of `name`; returns how many there were. The user stays active.
    int revoke_tokens(const std::string& name);
    // Revokes every token of active user `name`, ends their play session and keeps them
    // disabled (their groups kept) until add_user; returns the tokens revoked, nullopt for a
    // name that is no active user.
    std::optional<int> disable_user(const std::string& name);

    // Groups: a world whose group is one of these is seen by its members, and a play session
    // by the users who share a group with its player (users in no group share the common
    // one) or a world that only some users see. add_group throws std::invalid_argument for a taken or empty name; the member
    // calls for an unknown group, and return false when there was nothing to change.
    void add_group(const std::string& name);
    bool add_to_group(const std::string& group, const std::string& user);
    bool remove_from_group(const std::string& group, const std::string& user);
    // Every group with its members, both sorted.
    std::map<std::string, std::vector<std::string>> groups() const;
    // Every world as GET /worlds lists it, with "visible_to" added; by id.
    std::vector<Record> worlds() const;
    // Sets world `id`'s group (a group's name, or a label only) and the users who see it
    // besides that group's members; without a group of the server nor names, every user.
    void share_world(int world_id, std::optional<std::string> group,
                     std::vector<std::string> visible_to);
    // Reads every stored archive again against the SHA-256 and size of its version record;
    // one Spanish line per version that does not match or cannot be read.
    std::vector<std::string> verify() const;

    // A new world with its group and the users who see it (see share_world). Returns its id.
    int add_world(const std::string& name, std::optional<std::string> group = {},
                  std::vector<std::string> visible_to = {});
    void rename_world(int world_id, const std::string& new_name);
    // The world record as GET /worlds lists it (latest included); throws for an unknown id.
    Record world(int world_id) const;

    // Stores the archive at `zip` as a new version of the world and returns its record.
    // Throws brm::ArchiveError for an unreadable archive or a refused entry name (unless
    // check_entries is false) and std::invalid_argument for an unknown world or a taken stamp.
    Record add_version_zip(int world_id, const std::filesystem::path& zip, NewVersion v = {});
    // Builds an archive of these files (the client's own archive layout) and stores it.
    Record add_version_files(int world_id, const Files& files, NewVersion v = {});
    // The world's version records, newest first.
    std::vector<Record> versions(int world_id) const;
    // Where the archive of a version lies on disk.
    std::filesystem::path archive_path(int world_id, const std::string& stamp) const;

    // Play sessions; `started_at` defaults to the clock's now as ISO 8601 with offset.
    // sessions() lists every one, whoever may see it through the API.
    void start_session(const std::string& user_name, std::optional<std::string> started_at = {});
    void end_session(const std::string& user_name);
    std::vector<Record> sessions() const;

    // Publishes a client executable: the header on every answer, "/api/v1/client" and the
    // download at release.path. Throws brm::FsError when the executable cannot be read.
    void set_client_release(ClientRelease release);
    void clear_client_release();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Fills an empty data folder's server with two users in one group, worlds of both formats (one
// of the group, one without versions) and several versions each; writes the users' tokens to
// `out`.
void fill_demo(Server& server, std::ostream& out);

}  // namespace brm::devserver
