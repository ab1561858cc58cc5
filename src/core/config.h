#pragma once
// The user's settings ("config.json" and the token in the credential store). Including this
// header gives the whole of brm::config: locations, settings, sync state, credential store.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/credential_store.h"
#include "core/locations.h"
#include "core/state.h"

namespace brm::config {

inline constexpr int DEFAULT_KEEP_LOCAL_BACKUPS = 15;

// The settings, fields in the file's order.
//
// Thread safety: every field sits behind an internal mutex, read and written through the
// accessors below, because a flow's worker may read worlds_path(), backup_path() or
// keep_local_backups() while the settings dialog, in its nested event loop, sets fields and
// saves. Each accessor returns a copy taken under the lock.
//
// Files of another shape: a top level that is not an object is read like an unreadable file
// (all defaults). A known key whose value has another JSON type than its field, or a
// keep_local_backups beyond the range of int, leaves that field at its default while the
// others are read; the file then counts as damaged: the load logs a WARNING naming the key,
// and the first save keeps the file aside as an unreadable one.
class Config {
public:
    // Every field at its default, bound to `store` (may be null: then save() refuses) and to
    // `path` for save().
    explicit Config(std::shared_ptr<CredentialStore> store = nullptr,
                    std::filesystem::path path = {});
    Config(const Config& other);
    Config& operator=(const Config& other);

    // Reads `path` (default CONFIG_PATH) and the token from `store`; the store's token wins
    // over a `token` key of an older file. A missing, unreadable or malformed file gives the
    // defaults, and a store that cannot be read leaves the file's token (or none). Never fails.
    // The result remembers `store` and `path` for save(). A file that is there but could not
    // be read is kept aside (_keep_aside) by the first save over it: a hand edit with one
    // comma too many must not cost the player the folders they set.
    static Config load(std::shared_ptr<CredentialStore> store, const std::filesystem::path& path);
    static Config load(std::shared_ptr<CredentialStore> store);

    // Puts the token into the store (an empty one removes the entry), then writes the five
    // other fields to the remembered path (or `path`) atomically, without a `token` key. The
    // desktop switches follow only when switched off, so files stay as they were for everyone
    // who keeps the defaults (older files simply lack them).
    // Throws FsError when the store or the file cannot be written; when the store fails the
    // file is not written. Call from the thread that owns the store (the UI thread).
    void save() const;
    void save(const std::filesystem::path& path) const;

    std::string server_url() const;
    std::string token() const;
    std::string valheim_path() const;
    std::string worlds_dir() const;
    std::string backup_dir() const;
    int keep_local_backups() const;
    // Desktop extras of window mode, each on unless switched off: the tray icon, notifications
    // when friends start or stop playing, the notification of a newer client, and the taskbar
    // asking for attention when a question waits.
    bool tray_icon() const;
    bool notify_sessions() const;
    bool notify_client_update() const;
    bool taskbar_attention() const;

    void set_server_url(std::string value);
    void set_token(std::string value);
    void set_valheim_path(std::string value);
    void set_worlds_dir(std::string value);
    void set_backup_dir(std::string value);
    void set_keep_local_backups(int value);
    void set_tray_icon(bool on);
    void set_notify_sessions(bool on);
    void set_notify_client_update(bool on);
    void set_taskbar_attention(bool on);

    // worlds_dir as a path when not empty, else VALHEIM_DATA / "worlds_local". Outside
    // Windows the first use of the default logs which of the game's folders it is and why.
    std::filesystem::path worlds_path() const;
    // backup_dir as a path when not empty, else VALHEIM_DATA / "worlds_local_bkp".
    std::filesystem::path backup_path() const;
    // The same two with `game_data` in place of VALHEIM_DATA: a folder set by hand wins.
    std::filesystem::path worlds_path_in(const std::filesystem::path& game_data) const;
    std::filesystem::path backup_path_in(const std::filesystem::path& game_data) const;
    // True when server_url and token both hold something other than white space.
    bool is_complete() const;

    const std::filesystem::path& path() const { return path_; }
    const std::shared_ptr<CredentialStore>& store() const { return store_; }

private:
    struct Fields {
        std::string server_url;
        std::string token;
        std::string valheim_path;
        std::string worlds_dir;
        std::string backup_dir;
        int keep_local_backups = DEFAULT_KEEP_LOCAL_BACKUPS;
        bool tray_icon = true;
        bool notify_sessions = true;
        bool notify_client_update = true;
        bool taskbar_attention = true;
    };
    Fields snapshot() const;

    std::shared_ptr<CredentialStore> store_;
    std::filesystem::path path_;
    mutable std::mutex mutex_;
    Fields fields_;
    // The loaded file was there but unreadable; cleared once kept aside.
    mutable bool unreadable_ = false;
};

}  // namespace brm::config
