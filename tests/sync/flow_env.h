#pragma once
// A real setting for the flows: worlds and backup folders in a temporary folder, a private
// TMPDIR (so every temporary folder a flow leaves behind is seen), the sync state, the reference
// server on a loopback port with one user, and a scripted dialog set.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "devserver/devserver.h"
#include "server/api.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "sync/ctx.h"
#include "support/scripted_ui.h"

namespace brm::test {

namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::string>>;

inline const char* const TOKEN = "tok-ana";
inline const char* const USER = "Ana";

// A folder that exists as soon as the member is built.
inline fs::path made(fs::path p) {
    fs::create_directories(p);
    return p;
}

// Counts the atomic replacements of one file (its temporary file renamed onto it), so a test
// tells one write from several: the system's notices of the folder's names, inotify on Linux,
// ReadDirectoryChangesW on Windows (replace_counter_{posix,windows}.cpp).
class ReplaceCounter {
public:
    ReplaceCounter(const fs::path& dir, std::string name);
    ~ReplaceCounter();
    ReplaceCounter(const ReplaceCounter&) = delete;
    ReplaceCounter& operator=(const ReplaceCounter&) = delete;
    // Replacements made since the last call (since construction the first time).
    int take();

private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
    std::string name_;
};

struct FlowEnv {
    TempDir root;
    fs::path tmp = made(root / "tmp");
    ScopedEnv tmpdir{"TMPDIR", tmp.string()};
#ifdef _WIN32
    ScopedEnv tmp_windows{"TMP", tmp.string()};  // where Windows' temporary folder is read
#endif
    fs::path app = made(root / "app");
    config::Config cfg;
    config::State state{app / "state.json"};
    devserver::Server server{devserver::Options{made(root / "srv")}};
    api::Api api{server.url(), TOKEN};
    flows::ScriptedUi ui;

    FlowEnv();

    flows::Ctx ctx() { return flows::Ctx{cfg, state, api, ui}; }
    fs::path worlds() const { return cfg.worlds_path(); }
    fs::path backups() const { return cfg.backup_path(); }

    // A folder world `name` with these files (content name, bytes) in the worlds folder.
    void write_world(const std::string& name, const Files& files);
    // A legacy world: "{name}.db" and "{name}.fwl".
    void write_legacy(const std::string& name, const std::string& db, const std::string& fwl);
    // Sets the modification time of every file of the folder world `name` (seconds since 1970).
    void touch_world(const std::string& name, double seconds);

    // A server world with, when `files` is not empty, one version of them (folder format).
    std::int64_t add_world(const std::string& name, const Files& files = {},
                           const std::string& stamp = "20240501_181500");
    // A further version of world `id`.
    api::Record add_version(std::int64_t id, const Files& files, const std::string& stamp,
                            const std::string& uploaded_by = "Bruno");
    // The world record as the client receives it from GET /worlds.
    api::Record listed(std::int64_t id);

    // What the flows left in TMPDIR.
    std::vector<std::string> leftovers() const;
    // The requests the server saw to paths ending with `suffix` (method too when given).
    std::vector<devserver::RecordedRequest> requests_to(const std::string& suffix,
                                                        const std::string& method = "") const;
};

// Converts a devserver record (ordered) into the client's record type.
api::Record as_record(const devserver::Record& r);

}  // namespace brm::test
