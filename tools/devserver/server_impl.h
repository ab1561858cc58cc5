#pragma once
// The inside of Server, shared by the files that hold its routes and its in-process API.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "core/file_lock.h"
#include "devserver/bounded_http.h"
#include "devserver/devserver.h"
#include "devserver/http_util.h"
#include "devserver/ingest.h"
#include "devserver/model.h"

namespace brm::devserver {

// The parts of a request that a route reads, after faults and authentication.
struct Call {
    const httplib::Request& req;
    std::optional<std::string> user;  // the caller's name when the route needs a token
    RecordedRequest& rec;             // its multipart parts are filled before the route runs
    std::optional<std::filesystem::path> upload_file;  // the "archive" part, saved to disk
};

using Route = std::function<detail::Reply(Call&)>;

// The lock that keeps a second server off a data folder this one uses; throws
// std::runtime_error when another server holds it.
config::FileLock lock_data_dir(const std::filesystem::path& data_dir);

struct Server::Impl {
    explicit Impl(Options o)
        : options(std::move(o)), data_lock(lock_data_dir(options.data_dir)),
          model(options.data_dir) {}

    Options options;
    std::optional<config::FileLock> data_lock;  // released by stop()
    BoundedHttpServer http;  // request heads bounded, see bounded_http.h
    std::thread thread;
    int port = 0;
    Faults faults;

    mutable std::mutex mu;  // guards model and clock
    detail::Model model;
    std::function<std::chrono::system_clock::time_point()> clock = [] {
        return std::chrono::system_clock::now();
    };

    mutable std::mutex log_mu;
    std::vector<RecordedRequest> log;

    std::mutex stop_mu;
    std::condition_variable stop_cv;
    bool stopping = false;
    std::atomic<unsigned> upload_counter{0};

    // Sleeps for `ms`, or less when the server stops; false when it is stopping.
    bool nap(std::chrono::milliseconds ms);

    void install_routes();
    // Registers a GET or POST route; `auth` demands a known token.
    void get(const std::string& pattern, bool auth, Route route);
    void post(const std::string& pattern, bool auth, Route route);
    void post_upload(const std::string& pattern, Route route);

    // Answers `status` with `text` without reading the rest of the body, and closes the
    // connection after the answer.
    void refuse_unread(const httplib::Request& req, httplib::Response& res, RecordedRequest rec,
                       int status, const std::string& text);
    // Reads a plain POST's body (or its multipart parts) into `rec`; 0 when it came whole,
    // else the status to refuse it with (413 past the limit of such bodies, 400 cut short).
    int read_plain_body(const httplib::Request& req, const httplib::ContentReader& reader,
                        RecordedRequest& rec);
    // Records the request, applies the endpoint's fault, authenticates and runs the route.
    void serve(const httplib::Request& req, httplib::Response& res, bool auth, const Route& route,
               RecordedRequest rec, std::optional<std::filesystem::path> upload_file);
    // Sends `reply` (one byte range of a file when the GET asks for it); returns the body's
    // length in bytes.
    std::uint64_t deliver(const httplib::Request& req, httplib::Response& res,
                          detail::Reply reply, const std::optional<Fault>& fault);
    // The refusal of an upload that is decided before its body is read: no token, a world the
    // caller cannot see, a declared body over the limit.
    std::optional<detail::Reply> refuse_upload_early(const httplib::Request& req);
    // The caller of a request with a well-formed "Bearer" token a user has; nullopt otherwise.
    std::optional<std::string> authenticate(const httplib::Request& req);

    std::int64_t now_seconds() const;  // needs mu
    // Forgets sessions older than SESSION_MAX_AGE_S and, when given, the session of `user`.
    void prune_sessions(const std::optional<std::string>& user = std::nullopt);  // needs mu
    // A stamp for a new version of `w`: now, advanced second by second past every stamp of
    // the world and never before its latest, so the newest version always sorts first.
    std::string next_stamp(const detail::World& w) const;  // needs mu
    // Stores an examined archive as a new version; `file` is moved into the store.
    Record store_version(detail::World& w, const std::filesystem::path& file,
                         const detail::Examined& ex, const std::string& uploaded_by,
                         std::optional<std::string> stamp);  // needs mu
    std::vector<Record> warnings(const detail::World& w, const Record& base_stamp,
                                 std::uint64_t content_size, const std::string& format,
                                 bool conflicts_only) const;  // needs mu
};

}  // namespace brm::devserver
