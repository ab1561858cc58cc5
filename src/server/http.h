#pragma once
// The HTTP transport shared by the server API client and the self-update: one libcurl session
// per owner, kept connections, default headers, connect and read time-outs, streamed bodies,
// multipart uploads, and failures turned into one error kind that callers translate.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace brm {
class Sha256;
}

namespace brm::http {

// "BrasmereClient/{VERSION}", the User-Agent of every request of the program.
std::string user_agent();

// The connect time-out bounds establishing the connection (TLS included); the read time-out
// bounds each wait for data in either direction, not the whole exchange.
struct Timeouts {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds read;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart form. A plain field has `value`; a file part has `stream` (opened,
// seekable and owned by the caller, read from its current start), `filename` and `size`.
struct FormPart {
    std::string name;
    std::string value;
    std::string filename;
    std::string content_type;
    std::istream* stream = nullptr;
    std::uint64_t size = 0;
};

enum class Method { Get, Post };

// What a caller may watch and stop of one transfer. Both may be left empty.
struct TransferHooks {
    // Told, on the transfer's thread, the bytes moved so far of the body that counts (the
    // success answer's body of a download, the file part of an upload) and its total (0 while
    // unknown). `done` never goes back, even when a redirect sends the file again.
    std::function<void(std::uint64_t done, std::uint64_t total)> on_progress;
    // When it turns true, the transfer stops within about TICK and perform() throws a
    // TransportError of kind Failure::Cancelled. Must outlive the transfer.
    const std::atomic<bool>* cancel = nullptr;
    // Asked once, just before the last bytes of an upload's file part go out: false stops the
    // transfer as cancelled. So the server never receives a whole upload that the caller then
    // reports as cancelled; a true answer means the caller takes no cancel any more.
    std::function<bool()> commit;
};

// How often a waiting transfer looks at its read time-out and its cancel flag: time-outs fire
// and a cancel takes effect within this much of the moment they are due.
inline constexpr std::chrono::milliseconds TICK{25};

struct Request {
    Method method = Method::Get;
    std::string url;                  // absolute; the query is appended from `query`
    Fields query;                     // percent-encoded here, in this order
    std::optional<std::string> body;  // POST body sent as is (an empty one included)
    std::string content_type;         // of `body`
    std::vector<FormPart> form;       // non-empty: a multipart/form-data POST
    Fields headers;                   // added to the session's default headers
    Timeouts timeouts{std::chrono::seconds(20), std::chrono::seconds(20)};
    TransferHooks hooks;
};

// The first header of this name in `headers` (letter case ignored), nullopt when absent.
std::optional<std::string> header_of(const Fields& headers, std::string_view name);

// The final answer after redirects.
struct Response {
    long status = 0;
    Fields headers;    // of the final answer, in the order received
    std::string body;  // empty when a sink took a success body
    std::string url;   // the address that answered

    // header_of(headers, name).
    std::optional<std::string> header(std::string_view name) const;
};

// Receives the body of an answer with a status below 400 as it arrives. write() may throw
// (for example brm::FsError); the transfer then stops and perform() rethrows that error.
class BodySink {
public:
    virtual ~BodySink() = default;
    // Told the final answer's status (below 400) and headers before its first body byte, even
    // when the body is empty. May throw like write(); the default does nothing.
    virtual void begin(long /*status*/, const Fields& /*headers*/) {}
    // A piece of the body, never more than MAX_PIECE bytes.
    virtual void write(std::string_view piece) = 0;
};

// Pieces handed to a BodySink are at most this long.
inline constexpr std::size_t MAX_PIECE = 1024 * 1024;

// Why no complete answer came.
enum class Failure {
    Connect,      // refused, unreachable, connect time-out
    Resolve,      // host name not resolved
    Tls,          // handshake or certificate refused
    ReadTimeout,  // no byte for longer than the read time-out
    BadUrl,       // malformed address or a scheme other than http/https
    TooManyRedirects,
    Broken,     // connection lost or malformed answer after the exchange began
    TooLarge,   // an answer kept in memory grew past the limit
    Cancelled,  // the caller's cancel flag turned true
    Other,
};

// A failure of the HTTP client before or while the answer arrived. reason() says in Spanish
// what went wrong, for the player; detail() keeps libcurl's own description (English) for the
// log only. Neither ever holds the token. what() is detail() followed by libcurl's code.
class TransportError : public brm::Error {
public:
    // `curl_code` is libcurl's result code, 0 when the failure is one of ours (read time-out,
    // cancel, an answer too large).
    TransportError(Failure failure, int curl_code, std::string reason, std::string detail,
                   bool body_started, long status = 0, Fields headers = {});
    const char* kind() const noexcept override { return "TransportError"; }
    Failure failure() const noexcept { return failure_; }
    int curl_code() const noexcept { return curl_code_; }
    // "Error de conexión", "Tiempo de espera agotado", "Conexión segura rechazada", ... for
    // messages shown to the player.
    std::string kind_text() const;
    // A Spanish clause of ours ("el servidor no acepta conexiones; …"), lower case, ending
    // with a period, for messages shown to the player.
    const std::string& reason() const noexcept { return reason_; }
    // libcurl's description, for the log.
    const std::string& detail() const noexcept { return detail_; }
    // True once the final answer's status and headers were complete (a body was being read).
    bool body_started() const noexcept { return body_started_; }
    // The final answer's status when body_started(), else 0.
    long status() const noexcept { return status_; }
    // The final answer's headers when body_started(), else empty.
    const Fields& headers() const noexcept { return headers_; }

private:
    Failure failure_;
    int curl_code_;
    std::string reason_;
    std::string detail_;
    bool body_started_;
    long status_;
    Fields headers_;
};

// The Spanish reason of ours for a libcurl result code (CURLcode as int): refused, host not
// found, time-out, certificate, reset, … each have their own; any other code gets a general
// sentence that names the code.
std::string transport_reason(int curl_code);

struct SessionOptions {
    // Sent as "Authorization: Bearer {token}" only to the scheme, host and port of the first
    // address of each request, never after a redirect elsewhere. Absent: no Authorization.
    std::optional<std::string> bearer_token;
    // The certificate authorities trusted for HTTPS instead of the system's store (a PEM file).
    // Absent: the file that CURL_CA_BUNDLE names, when that variable is set and not empty, as
    // the curl tool reads it (for a group whose server has a certificate of its own authority);
    // else the system's store. Certificate and host name checks are always on; there is no way
    // to turn them off.
    std::optional<std::filesystem::path> ca_file;
    long max_redirects = 10;
};

// One libcurl easy handle reused for every request, driven by a multi handle of its own that
// keeps the connections between requests. Only http and https are spoken, redirects are
// followed. Not thread-safe: one thread at a time.
class Session {
public:
    explicit Session(SessionOptions options = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sends `request` and returns the final answer, whatever its status. With a `sink`, the
    // body of an answer whose status is below 400 goes to the sink instead of Response::body.
    // Throws TransportError when no complete answer came, or the sink's own error.
    Response perform(const Request& request, BodySink* sink = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Scheme, host and port of an address as libcurl reads it (letter case folded, the scheme's
// default port filled in); nullopt for an address that is not one.
struct Origin {
    std::string scheme, host, port;
    friend bool operator==(const Origin&, const Origin&) = default;
};
std::optional<Origin> origin_of(const std::string& url);

// Whether both addresses have the same scheme, host and port.
bool same_origin(const std::string& a, const std::string& b);

// Result of download_to_file.
struct Download {
    Response response;   // body filled only for a status of 400 or more
    std::string sha256;  // 64 lower-case hex digits of the bytes written; empty if no file made
    bool file_created = false;
};

// Where a download continues a file already partly on disk: `offset` bytes of a body of
// `total` bytes are there, so the request asks for the rest with a Range header.
struct Resume {
    std::uint64_t offset = 0;
    std::uint64_t total = 0;
};

// The answer to a Range request was a 206 whose Content-Range does not name the bytes asked
// for of a body of the expected size: nothing of it is trusted.
class RangeMismatch : public brm::Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "RangeMismatch"; }
};

// Whether `content_range` is exactly "bytes {first}-{last}/{total}".
bool range_matches(std::string_view content_range, std::uint64_t first, std::uint64_t last,
                   std::uint64_t total);

// Feeds `sha` up to `bytes` bytes from the start of the file `path`, in pieces of MAX_PIECE, and
// returns how many it fed: fewer when the file is shorter or cannot be opened. Throws FsError
// "No se pudo leer «path»: …" when a read fails.
std::uint64_t hash_file_start(Sha256& sha, const std::filesystem::path& path, std::uint64_t bytes);

// Which threads share a download's work besides the receiving one. Auto follows the cores the
// process may use (the server often shares them); the others make each way testable anywhere.
enum class Workers {
    Auto,
    None,             // the receiving thread hashes and writes
    Writer,           // it hashes, a writer thread writes
    WriterAndHasher,  // it only receives, one thread hashes and one writes
};

// Streams the body of a success answer (status below 400) into `dest`, replacing it, in pieces
// of at most MAX_PIECE bytes while hashing them with SHA-256. `dest` is created on the first
// body byte, or empty when the body is empty; an answer of 400 or more creates no file.
// Throws TransportError (body_started() true when the body was being read; what was written
// stays in `dest`) and brm::FsError when `dest` cannot be created or written.
Download download_to_file(Session& session, const Request& request,
                          const std::filesystem::path& dest, Workers workers = Workers::Auto);

// download_to_file continuing `dest` from `resume.offset`: the request is sent with
// "Range: bytes={offset}-". A 206 whose Content-Range names exactly the rest of a body of
// `resume.total` bytes appends to the first `offset` bytes of `dest` (the rest of the file is
// cut); any other success answer (a server that ignores ranges) replaces the file. sha256 is
// always over the whole file, the kept bytes read again. A 206 with any other Content-Range
// throws RangeMismatch before a byte of it is written. Otherwise as download_to_file.
Download download_to_file(Session& session, Request request, const std::filesystem::path& dest,
                          Resume resume, Workers workers = Workers::Auto);

}  // namespace brm::http
