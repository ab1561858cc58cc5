#pragma once
// The per-user store that keeps the server token, behind a small interface so that the core
// does not depend on Qt (the QtKeychain store lives in src/ui) and tests can give their own.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/errors.h"

namespace brm::config {

// Raised by a store when no backend answers at all (for instance Linux without a Secret
// Service); FallbackCredentialStore then uses its file store instead.
class StoreUnavailable : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "StoreUnavailable"; }
};

// One token entry. Implementations document their own thread safety; every failure other
// than StoreUnavailable is an FsError with a Spanish message.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The stored token, or nullopt when the store holds none. Throws on failure.
    virtual std::optional<std::string> read() = 0;
    // Stores `token`, replacing any earlier one. Throws on failure.
    virtual void write(const std::string& token) = 0;
    // Deletes the entry; an absent entry is fine. Throws on failure.
    virtual void remove() = 0;
};

// The token in a file of its own (mode 0600 on POSIX, created with that mode, replaced
// atomically). Thread-safe.
class FileCredentialStore final : public CredentialStore {
public:
    explicit FileCredentialStore(std::filesystem::path path);
    std::optional<std::string> read() override;
    void write(const std::string& token) override;
    void remove() override;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::mutex mutex_;
};

// The system store first; its file store only when the system store is unavailable. Once
// unavailable, the system store is not asked again in this process. The first switch to the
// file logs one WARNING on logger "brm" per process (never the token). A token left in the
// file from an earlier run is read when the system store holds none, and is deleted once the
// system store has taken a token. Thread-safe as far as `primary` is, and re-entrant.
class FallbackCredentialStore final : public CredentialStore {
public:
    FallbackCredentialStore(std::unique_ptr<CredentialStore> primary,
                            std::unique_ptr<FileCredentialStore> fallback);
    std::optional<std::string> read() override;
    void write(const std::string& token) override;
    void remove() override;
    // True once the system store was found unavailable.
    bool using_file() const;

private:
    void switch_to_file(const StoreUnavailable& why);

    std::unique_ptr<CredentialStore> primary_;
    std::unique_ptr<FileCredentialStore> fallback_;
    // Recursive: the system store waits for its answer in a nested event loop, in which a
    // queued click may save the settings again on the same thread.
    mutable std::recursive_mutex mutex_;
    bool unavailable_ = false;
};

// Lets the next switch to the file warn again; for tests only.
void _reset_fallback_warning();

// The name of the file store in `app_dir`: "token".
std::filesystem::path token_file_path(const std::filesystem::path& app_dir);

// The service and key of the client's entry in the system store. The key names the
// application folder, so two folders (BRM_CLIENT_HOME) never share a token.
inline constexpr const char* CREDENTIAL_SERVICE = "BrasmereClient";
std::string credential_key(const std::filesystem::path& app_dir);

}  // namespace brm::config
