#pragma once
// The client of the server's authenticated HTTP API under "{server}/api/v1".

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "server/http.h"
#include "server/records.h"

namespace brm::api {

// The response header that names the newest client the server publishes.
inline constexpr const char* VERSION_HEADER = "X-BRM-Client-Version";

// A failed server operation or download; the message is shown to the player unchanged.
class ApiError : public brm::Error {
public:
    explicit ApiError(const std::string& message, std::optional<int> status = std::nullopt)
        : Error(message), status_(status) {}
    const char* kind() const noexcept override { return "ApiError"; }
    // The HTTP status that caused the error; absent when no answer came.
    std::optional<int> status() const noexcept { return status_; }

private:
    std::optional<int> status_;
};

// A 409 whose detail is an object: the server wants the upload confirmed. The message is the
// warnings' `message` members joined by "; "; status() is 409.
class UploadConflict : public ApiError {
public:
    UploadConflict(std::vector<Warning> warnings, std::optional<Version> latest);
    const char* kind() const noexcept override { return "UploadConflict"; }
    const std::vector<Warning>& warnings() const noexcept { return warnings_; }
    const std::optional<Version>& latest() const noexcept { return latest_; }

private:
    std::vector<Warning> warnings_;
    std::optional<Version> latest_;
};

// The detail of an error answer: the JSON body's `detail` as text (empty when missing), or
// the first 300 characters of a body that is not JSON.
std::string detail_text(const std::string& body);

// The address as a player typed it, with "http://" in front when it names no scheme
// ("servidor:8000" gives "http://servidor:8000"); "http://…" and "https://…" stay as written.
std::string with_scheme(std::string address);

// The server's API, one HTTP session kept for all requests. Every operation throws ApiError
// (or UploadConflict) for a failed exchange, brm::BadAnswerError for a success answer that
// lacks what it reads, brm::FsError for a local file that cannot be read or written, and
// brm::Cancelled when the caller stopped a transfer through its hooks. Nothing is retried. Not
// thread-safe except latest_client()/update_available(): one caller at a time.
class Api {
public:
    // Nothing is sent here. `server_url` is trimmed (Unicode spaces too, see trim_pasted) and
    // loses its trailing "/" before "/api/v1" is appended; `token` is trimmed the same way and
    // loses any control character. `timeout`
    // (seconds) is the default connect and read time-out. `ca_file` replaces the system's trusted
    // authorities (tests of HTTPS); absent, http::SessionOptions::ca_file says what is trusted
    // (CURL_CA_BUNDLE's file, else the system's store).
    Api(std::string_view server_url, std::string_view token, int timeout = 20,
        std::optional<std::filesystem::path> ca_file = std::nullopt);
    ~Api();
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    // The base URL, e.g. "https://host/api/v1".
    const std::string& base() const noexcept { return base_; }
    int timeout() const noexcept { return timeout_; }

    // The last non-empty X-BRM-Client-Version any answer carried; absent until one did.
    std::optional<std::string> latest_client() const;
    // latest_client() is newer than VERSION, computed afresh at every call.
    bool update_available() const;

    // GET /me: the identity record (its `name` checked to be text).
    Identity me();
    // GET /worlds: the member `worlds`, in the server's order.
    std::vector<World> worlds();
    // GET /worlds/{id}/versions: the member `versions`, newest first.
    std::vector<Version> versions(std::int64_t world_id);
    // GET /sessions: the member `sessions`.
    std::vector<Session> sessions();
    // POST /sessions/start: the member `others`.
    std::vector<Session> session_start();
    // POST /sessions/end (8 s, 8 s); the answer's body is not read.
    void session_end();
    // POST /worlds/{id}/precheck with {base_stamp|null, content_size, content_sha256, format}.
    Precheck precheck(std::int64_t world_id, const std::optional<std::string>& base_stamp,
                      std::int64_t content_size, const std::string& content_sha256,
                      const std::string& fmt);
    // POST /worlds/{id}/upload, multipart base_stamp, force, archive (15 s, 900 s). The archive
    // is opened before anything is sent (FsError, and no request, when it cannot be) and
    // streamed from the file. `hooks` are told the archive's bytes sent; a cancel through them
    // stops the request with brm::Cancelled, and the server stores nothing of a cut upload.
    UploadResult upload(std::int64_t world_id, const std::filesystem::path& zip_path,
                        const std::optional<std::string>& base_stamp, bool force = false,
                        const http::TransferHooks& hooks = {});
    // GET /worlds/{id}/versions/{stamp}/archive?purpose=... (15 s, 300 s) streamed into `dest`;
    // returns the SHA-256 of the bytes written. An error status creates no file; a transfer
    // cut while reading the body raises "Se cortó la descarga: …" and leaves what was written.
    // `hooks` are told the body's bytes received; a cancel through them raises brm::Cancelled
    // (what was written stays, like a cut transfer's).
    std::string download(std::int64_t world_id, const std::string& stamp,
                         const std::filesystem::path& dest, const std::string& purpose = "sync",
                         const http::TransferHooks& hooks = {});

    // download() continuing what `dest` already holds of an archive of `total` bytes: the rest
    // is asked for with a Range, and only a 206 naming exactly that rest is appended; a server
    // that ignores the range (200) sends the whole archive again, and one that names other
    // bytes (or answers 416) is asked again for the whole archive. A `dest` that is missing,
    // empty or not shorter than `total` is downloaded whole (a complete one is only hashed).
    // Returns the SHA-256 of the whole file; `hooks` are told the bytes of the whole file.
    std::string download_resuming(std::int64_t world_id, const std::string& stamp,
                                  const std::filesystem::path& dest, std::uint64_t total,
                                  const std::string& purpose = "sync",
                                  const http::TransferHooks& hooks = {});

    // The bytes [first, total) of the archive of a version of `total` bytes, when the server
    // answers that Range with a 206 whose Content-Range names exactly them; nullopt for any
    // other success answer (a 200 is cut short, never read whole). Errors as download().
    std::optional<std::string> archive_range(std::int64_t world_id, const std::string& stamp,
                                             std::uint64_t first, std::uint64_t total,
                                             const std::string& purpose = "sync",
                                             const http::TransferHooks& hooks = {});

private:
    std::string fetch(std::int64_t world_id, const std::string& stamp,
                      const std::filesystem::path& dest, const std::string& purpose,
                      const http::TransferHooks& hooks, http::Resume resume);
    http::Request archive_request(std::int64_t world_id, const std::string& stamp,
                                  const std::string& purpose) const;
    http::Response request(http::Request req, http::BodySink* sink = nullptr);
    http::Response checked(http::Response response);
    http::Request make(http::Method method, const std::string& path) const;
    void remember_version(const http::Response& response);
    [[noreturn]] void raise_transport(const http::TransportError& e) const;

    std::string base_;
    int timeout_;
    std::unique_ptr<http::Session> session_;
    // Guards only latest_client_, which the UI thread may read between flows.
    mutable std::mutex latest_mutex_;
    std::optional<std::string> latest_client_;
};

}  // namespace brm::api
