// The reference server's listen loop, request recording, faults and delivery.

#include <algorithm>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "core/errors.h"
#include "core/json_file.h"
#include "core/log.h"
#include "core/text.h"
#include "devserver/server_impl.h"
#include "devserver/socket_io.h"

namespace brm::devserver {

namespace fs = std::filesystem;
using detail::Reply;

namespace {

constexpr std::size_t CHUNK = 1 << 20;
constexpr std::size_t FIELD_LIMIT = 64 * 1024;  // plain form fields are small; keep no more
// Every request body but an upload is a small JSON object.
constexpr std::uint64_t BODY_LIMIT = 1 << 20;
// nlohmann's copies and comparisons of a value recurse once per level: a body nested deeper
// than any request of the API needs is refused before it is parsed.
constexpr int JSON_DEPTH_LIMIT = 32;
// Enough workers that a handful of slow or idle connections cannot keep everyone else waiting.
constexpr std::size_t WORKERS = 64;
const std::regex UPLOAD_PATH(R"(/api/v1/worlds/(\d{1,9})/upload)");

std::shared_ptr<spdlog::logger> logger() {
    return brm::log::get("brm.devserver");
}

std::string path_of(const std::string& target) {
    const auto q = target.find('?');
    return q == std::string::npos ? target : target.substr(0, q);
}

RecordedRequest start_record(const httplib::Request& req) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.query = detail::parse_query(req.target);
    for (const auto& [k, v] : req.headers)
        rec.headers.emplace_back(k, v);
    return rec;
}

// A header with a NUL or a line break could carry a second value past the checks.
bool has_unsafe_header(const httplib::Request& req) {
    static const std::string unsafe("\0\r\n", 3);
    for (const auto& [name, value] : req.headers) {
        if (name.find_first_of(unsafe) != std::string::npos ||
            value.find_first_of(unsafe) != std::string::npos)
            return true;
    }
    return false;
}

// A request's body is framed by its Content-Length or its Transfer-Encoding; with neither it
// has none.
bool declares_body(const httplib::Request& req) {
    return req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
}

void answer_now(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_header("Connection", "close");
    res.set_content(detail::detail_reply(status, text).body, "application/json");
}

// Flips bytes of a body so any digest of it changes while its size stays.
void corrupt_in_place(char* data, std::size_t n, std::size_t offset, std::size_t total) {
    const std::size_t mark = total / 2;
    if (mark >= offset && mark < offset + n)
        data[mark - offset] ^= static_cast<char>(0xFF);
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (ascii_lower(k) == ascii_lower(name))
            return v;
    }
    return std::nullopt;
}

std::optional<std::string> RecordedRequest::param(const std::string& name) const {
    for (const auto& [k, v] : query) {
        if (k == name)
            return v;
    }
    return std::nullopt;
}

config::FileLock lock_data_dir(const fs::path& data_dir) {
    auto lock = config::FileLock::try_acquire(data_dir / "servidor.lock");
    if (!lock) {
        throw std::runtime_error("Otro servidor ya usa la carpeta de datos «" +
                                 path_text(data_dir) + "».");
    }
    return std::move(*lock);
}

bool Server::Impl::nap(std::chrono::milliseconds ms) {
    std::unique_lock lock(stop_mu);
    stop_cv.wait_for(lock, ms, [this] { return stopping; });
    return !stopping;
}

std::int64_t Server::Impl::now_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock().time_since_epoch()).count();
}

void Server::Impl::prune_sessions(const std::optional<std::string>& user) {
    const std::int64_t now = now_seconds();
    std::erase_if(model.sessions, [&](const detail::Session& s) {
        return (user && s.name == *user) || now - s.started > detail::SESSION_MAX_AGE_S;
    });
}

void Server::Impl::get(const std::string& pattern, bool auth, Route route) {
    http.Get(pattern, [this, auth, route](const httplib::Request& req, httplib::Response& res) {
        serve(req, res, auth, route, start_record(req), std::nullopt);
    });
}

void Server::Impl::post(const std::string& pattern, bool auth, Route route) {
    // The body is read only for a caller the route serves: without a valid token the answer
    // comes from the headers alone, and the connection closes on the unread body.
    http.Post(pattern, [this, auth, route](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
        RecordedRequest rec = start_record(req);
        if (auth && !authenticate(req)) {
            refuse_unread(req, res, std::move(rec), 401, "Token inválido o ausente.");
            return;
        }
        if (const int refusal = read_plain_body(req, reader, rec)) {
            refuse_unread(
                req, res, std::move(rec), refusal,
                refusal == 413 ? "El pedido es demasiado grande." : "El pedido llegó incompleto.");
            return;
        }
        serve(req, res, auth, route, std::move(rec), std::nullopt);
    });
    // A POST the library hands to the plain handlers has no body to read.
    http.Post(pattern, [this, auth, route](const httplib::Request& req, httplib::Response& res) {
        serve(req, res, auth, route, start_record(req), std::nullopt);
    });
}

void Server::Impl::refuse_unread(const httplib::Request& req, httplib::Response& res,
                                 RecordedRequest rec, int status, const std::string& text) {
    const Route refuse = [status, &text](Call&) { return detail::detail_reply(status, text); };
    serve(req, res, false, refuse, std::move(rec), std::nullopt);
    // What is left of the body must not be read as the next request.
    res.set_header("Connection", "close");
}

int Server::Impl::read_plain_body(const httplib::Request& req, const httplib::ContentReader& reader,
                                  RecordedRequest& rec) {
    // Without a length or a transfer coding a request has no body (the library would read
    // on until the peer closes).
    if (!declares_body(req))
        return 0;
    std::uint64_t received = 0;
    const auto within = [&received](std::size_t n) { return (received += n) <= BODY_LIMIT; };
    bool ok = true;
    if (req.is_multipart_form_data()) {
        ok = reader(
            [&](const httplib::MultipartFormData& part) {
                rec.parts.push_back({part.name, part.filename, part.content_type, "", 0});
                return true;
            },
            [&](const char* data, std::size_t n) {
                if (!within(n))
                    return false;
                auto& part = rec.parts.back();
                part.size += n;
                if (part.filename.empty())
                    part.value.append(data, n);
                return true;
            });
    } else {
        ok = reader([&](const char* data, std::size_t n) {
            if (!within(n))
                return false;
            rec.body.append(data, n);
            return true;
        });
    }
    return received > BODY_LIMIT ? 413 : ok ? 0 : 400;
}

// The upload route reads its multipart body itself, so the parts keep the order they were
// sent in and the archive goes straight to disk instead of into memory.
void Server::Impl::post_upload(const std::string& pattern, Route route) {
    http.Post(pattern, [this, route](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
        RecordedRequest rec = start_record(req);
        // Nothing of the body is read, let alone stored, for a caller who may not upload here.
        if (std::optional<Reply> refusal = refuse_upload_early(req)) {
            const Route refuse = [&refusal](Call&) { return *refusal; };
            serve(req, res, false, refuse, std::move(rec), std::nullopt);
            res.set_header("Connection", "close");
            return;
        }
        const std::uint64_t limit = options.limits.max_archive_bytes;
        std::uint64_t received = 0;
        std::optional<fs::path> file;
        std::ofstream out;
        bool writing = false;
        bool write_failed = false;  // e.g. a full disk: keep reading, then answer 500
        if (!declares_body(req)) {
            // No body to read: the route answers what is missing.
        } else if (req.is_multipart_form_data()) {
            reader(
                [&](const httplib::MultipartFormData& part) {
                    writing = false;
                    rec.parts.push_back({part.name, part.filename, part.content_type, "", 0});
                    if (part.name == "archive" && !part.filename.empty() && !file) {
                        std::error_code ec;
                        fs::create_directories(model.temp_dir(), ec);
                        file = model.temp_dir() /
                               ("upload_" + std::to_string(++upload_counter) + ".zip");
                        out.open(*file, std::ios::binary | std::ios::trunc);
                        writing = true;
                        write_failed = !out;
                    }
                    return true;
                },
                [&](const char* data, std::size_t n) {
                    if ((received += n) > limit)
                        return false;
                    auto& part = rec.parts.back();
                    part.size += n;
                    if (writing) {
                        out.write(data, static_cast<std::streamsize>(n));
                        write_failed = write_failed || !out;
                    } else if (part.filename.empty() && part.value.size() < FIELD_LIMIT) {
                        part.value.append(data, std::min(n, FIELD_LIMIT - part.value.size()));
                    }
                    return true;
                });
        } else {
            reader([&](const char* data, std::size_t n) {
                if ((received += n) > limit)
                    return false;
                if (rec.body.size() < FIELD_LIMIT)
                    rec.body.append(data, std::min(n, FIELD_LIMIT - rec.body.size()));
                return true;
            });
        }
        out.close();
        if (received > limit) {
            const Route refuse = [](Call&) {
                return detail::detail_reply(413, "El archivo subido es demasiado grande.");
            };
            serve(req, res, false, refuse, std::move(rec), std::nullopt);
            res.set_header("Connection", "close");
        } else if (write_failed) {
            const Route refuse = [](Call&) {
                return detail::detail_reply(500, "El servidor no pudo guardar el archivo subido.");
            };
            serve(req, res, true, refuse, std::move(rec), std::nullopt);
        } else {
            serve(req, res, true, route, std::move(rec), file);
        }
        if (file) {
            std::error_code ec;
            fs::remove(*file, ec);  // stored versions were moved away already
        }
    });
}

void Server::Impl::serve(const httplib::Request& req, httplib::Response& res, bool auth,
                         const Route& route, RecordedRequest rec,
                         std::optional<fs::path> upload_file) {
    const auto started = std::chrono::steady_clock::now();
    if (!rec.body.empty() && !config::nests_deeper(rec.body, JSON_DEPTH_LIMIT)) {
        rec.json = nlohmann::ordered_json::parse(rec.body, nullptr, false);
        if (rec.json->is_discarded())
            rec.json.reset();
    }
    // Once per request: the route's caller and the log line's.
    const std::optional<std::string> caller = auth ? authenticate(req) : std::nullopt;
    const std::optional<Fault> fault = faults.take(req.method, path_of(req.target));
    if (fault && fault->delay.count() > 0)
        nap(fault->delay);
    if (fault && fault->hold.valid()) {
        // Short naps that stop() wakes: a stopping server never waits for the test's release.
        while (fault->hold.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
               nap(std::chrono::milliseconds(10))) {
        }
    }

    Reply reply;
    if (fault && fault->status) {
        reply.status = *fault->status;
        reply.body = fault->body;
        reply.content_type = fault->content_type;
    } else if (fault && fault->redirect_to) {
        reply.status = fault->redirect_status;
        reply.body.clear();
        reply.content_type = "text/plain";
        reply.headers.emplace_back("Location", *fault->redirect_to);
    } else {
        Call call{req, caller, rec, upload_file};
        if (auth && !caller) {
            reply = detail::detail_reply(401, "Token inválido o ausente.");
        } else {
            try {
                reply = route(call);
            } catch (const std::exception& e) {
                // The detail may name the server's own paths: it stays in the log.
                logger()->error("error al atender {} {}: {}", req.method, req.path, e.what());
                reply = detail::detail_reply(500, "Error interno del servidor.");
            }
        }
    }
    if (fault && fault->malformed_json && !fault->status && !fault->redirect_to) {
        reply.body = reply.body.empty() ? "{" : reply.body.substr(0, reply.body.size() / 2);
        reply.file.reset();
    }
    if (fault) {
        for (const auto& h : fault->headers)
            reply.headers.push_back(h);
    }
    rec.status = reply.status;
    const std::uint64_t bytes = deliver(req, res, std::move(reply), fault);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    logger()->info("{} {} → {} · {} B · {} ms · {}", req.method, req.path, res.status, bytes, ms,
                   caller.value_or("-"));
    if (options.keep_requests) {
        std::lock_guard lock(log_mu);
        log.push_back(std::move(rec));
    }
}

std::optional<std::string> Server::Impl::authenticate(const httplib::Request& req) {
    const std::string value = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    if (value.rfind(prefix, 0) != 0)
        return std::nullopt;
    const std::string token = value.substr(prefix.size());
    const bool well_formed = !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && c != 0x7F;
    });
    if (!well_formed)
        return std::nullopt;
    std::lock_guard lock(mu);
    return model.user_for_token(token);
}

std::optional<Reply> Server::Impl::refuse_upload_early(const httplib::Request& req) {
    const std::optional<std::string> user = authenticate(req);
    if (!user)
        return detail::detail_reply(401, "Token inválido o ausente.");
    std::smatch m;
    if (std::regex_match(req.path, m, UPLOAD_PATH)) {
        std::lock_guard lock(mu);
        const detail::World* w = model.find(std::stoi(m[1].str()));
        if (!w || !model.sees(*w, *user))
            return detail::detail_reply(404, "No existe el mundo " + m[1].str() + ".");
    }
    if (req.get_header_value<std::uint64_t>("Content-Length") > options.limits.max_archive_bytes)
        return detail::detail_reply(413, "El archivo subido es demasiado grande.");
    return std::nullopt;
}

namespace {

// The one byte range a GET asks for, as [first, last] of a body of `total` bytes.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// What a Range header asks of a body of `total` bytes: nothing (absent, malformed, or several
// ranges, which HTTP lets a server answer with the whole body), one satisfiable range, or a
// range that starts past the end (416).
enum class RangeAsk { whole, one, unsatisfiable };

std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

RangeAsk parse_range(const std::string& header, std::uint64_t total, ByteRange& out) {
    const std::string prefix = "bytes=";
    if (header.rfind(prefix, 0) != 0)
        return RangeAsk::whole;
    const std::string_view asked = std::string_view(header).substr(prefix.size());
    const auto dash = asked.find('-');
    if (dash == std::string_view::npos || asked.find(',') != std::string_view::npos)
        return RangeAsk::whole;
    const auto from = decimal(asked.substr(0, dash));
    const auto to = decimal(asked.substr(dash + 1));
    if (!from) {  // "-N": the last N bytes
        if (!to)
            return RangeAsk::whole;
        if (*to == 0 || total == 0)
            return RangeAsk::unsatisfiable;
        out = {total > *to ? total - *to : 0, total - 1};
        return RangeAsk::one;
    }
    if (to && *to < *from)
        return RangeAsk::whole;
    if (asked.size() > dash + 1 && !to)
        return RangeAsk::whole;
    if (*from >= total)
        return RangeAsk::unsatisfiable;
    out = {*from, to ? std::min(*to, total - 1) : total - 1};
    return RangeAsk::one;
}

}  // namespace

std::uint64_t Server::Impl::deliver(const httplib::Request& req, httplib::Response& res,
                                    Reply reply, const std::optional<Fault>& fault) {
    // httplib slices an answer again for every range the request names, many ranges included:
    // ranges are answered here, one at most, and the library's copy is dropped.
    const_cast<httplib::Request&>(req).ranges.clear();
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) {
        // A header named again by a fault replaces the route's own.
        res.headers.erase(k);
        res.set_header(k, v);
    }
    const bool damaged = fault && (fault->cut_after || fault->stall_after ||
                                   fault->throttle_bytes > 0 || fault->corrupt);
    if (!reply.file && !damaged) {
        res.set_content(reply.body, reply.content_type);
        return reply.body.size();
    }
    std::uint64_t total = reply.body.size();
    std::shared_ptr<std::ifstream> in;
    if (reply.file) {
        std::error_code ec;
        total = fs::file_size(*reply.file, ec);
        in = std::make_shared<std::ifstream>(*reply.file, std::ios::binary);
        if (ec || !*in) {
            res.status = 500;
            res.set_content(R"({"detail":"No se pudo leer el archivo."})", "application/json");
            return res.body.size();
        }
    }
    std::uint64_t base = 0;
    const bool ranges = !(fault && fault->ignore_range);
    if (ranges && reply.file && reply.status == 200 && req.method == "GET" &&
        req.has_header("Range")) {
        ByteRange range;
        switch (parse_range(req.get_header_value("Range"), total, range)) {
            case RangeAsk::whole:
                break;
            case RangeAsk::unsatisfiable:
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(total));
                res.set_content("", reply.content_type);
                return 0;
            case RangeAsk::one:
                res.status = 206;
                // The misreporting fault names a range one byte later than the bytes sent.
                const std::uint64_t shift = fault && fault->wrong_content_range ? 1 : 0;
                res.set_header("Content-Range", "bytes " + std::to_string(range.first + shift) +
                                                    "-" + std::to_string(range.last + shift) +
                                                    "/" + std::to_string(total));
                base = range.first;
                total = range.last - range.first + 1;
                break;
        }
    }
    if (total == 0) {
        // httplib's content provider mishandles an empty body; there is nothing to damage.
        res.set_content("", reply.content_type);
        return 0;
    }
    const Fault f = fault.value_or(Fault{});
    auto body = std::make_shared<std::string>(std::move(reply.body));
    auto stalled = std::make_shared<bool>(false);
    auto first = std::make_shared<bool>(true);
    res.set_content_provider(total, reply.content_type,
                             [this, f, in, body, stalled, first, total, base](
                                 std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 std::size_t n = std::min(length, CHUNK);
                                 if (f.throttle_bytes > 0) {
                                     n = std::min(n, f.throttle_bytes);
                                     if (!*first && !nap(f.throttle_every))
                                         return false;
                                 }
                                 *first = false;
                                 if (f.cut_after) {
                                     if (offset >= *f.cut_after)
                                         return false;  // closes the connection mid-body
                                     n = std::min<std::size_t>(n, *f.cut_after - offset);
                                 }
                                 if (f.stall_after && !*stalled) {
                                     if (offset >= *f.stall_after) {
                                         *stalled = true;
                                         if (!nap(f.stall))
                                             return false;
                                     } else {
                                         n = std::min<std::size_t>(n, *f.stall_after - offset);
                                     }
                                 }
                                 std::string chunk;
                                 if (in) {
                                     chunk.resize(n);
                                     in->seekg(static_cast<std::streamoff>(base + offset));
                                     in->read(chunk.data(), static_cast<std::streamsize>(n));
                                     if (static_cast<std::size_t>(in->gcount()) != n)
                                         return false;
                                 } else {
                                     chunk = body->substr(offset, n);
                                 }
                                 if (f.corrupt)
                                     corrupt_in_place(chunk.data(), chunk.size(), offset, total);
                                 return sink.write(chunk.data(), chunk.size());
                             });
    return total;
}

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
    auto& im = *impl_;
    im.http.set_keep_alive_timeout(1);
    im.http.set_socket_options(net::listen_socket_options);
    im.http.new_task_queue = [] { return new httplib::ThreadPool(WORKERS); };
    im.http.set_payload_max_length(im.options.limits.max_archive_bytes + BODY_LIMIT);
    // Before any body is read: headers that could smuggle a value, and bodies larger than any
    // request but an upload may be (the upload route reads its own body within its limit).
    im.http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        using R = httplib::Server::HandlerResponse;
        if (has_unsafe_header(req)) {
            answer_now(res, 400, "El pedido trae un encabezado no válido.");
            return R::Handled;
        }
        if (req.method == "POST" && !std::regex_match(req.path, UPLOAD_PATH)) {
            if (req.get_header_value<std::uint64_t>("Content-Length") > BODY_LIMIT) {
                answer_now(res, 413, "El pedido es demasiado grande.");
                return R::Handled;
            }
            if (req.has_header("Transfer-Encoding")) {
                answer_now(res, 411, "El pedido debe indicar su largo.");
                return R::Handled;
            }
        }
        return R::Unhandled;
    });
    im.http.set_post_routing_handler([this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(impl_->mu);
        if (impl_->model.release && !res.has_header(VERSION_HEADER)) {
            res.set_header(VERSION_HEADER, impl_->model.release->version);
        }
    });
    im.install_routes();
    if (!im.options.listen)
        return;
    const std::string& host = im.options.host;
    if (im.options.port == 0) {
        im.port = im.http.bind_to_any_port(host);
    } else {
        im.port = im.http.bind_to_port(host, im.options.port) ? im.options.port : -1;
    }
    if (im.port <= 0) {
        throw std::runtime_error("No se pudo escuchar en " + host + ":" +
                                 std::to_string(im.options.port) + ".");
    }
    im.thread = std::thread([&im] { im.http.listen_after_bind(); });
    // stop() must not race the loop's start, or the loop would never see it.
    while (!im.http.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Server::~Server() {
    stop();
}

int Server::port() const {
    return impl_->port;
}

std::string Server::url() const {
    return "http://" + impl_->options.host + ":" + std::to_string(impl_->port);
}

void Server::stop() {
    {
        std::lock_guard lock(impl_->stop_mu);
        impl_->stopping = true;
    }
    impl_->stop_cv.notify_all();
    impl_->http.stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
    // A stopped server no longer answers for its data folder: another may take it over.
    impl_->data_lock.reset();
}

Faults& Server::faults() {
    return impl_->faults;
}

std::vector<RecordedRequest> Server::requests() const {
    std::lock_guard lock(impl_->log_mu);
    return impl_->log;
}

void Server::clear_requests() {
    std::lock_guard lock(impl_->log_mu);
    impl_->log.clear();
}

void Server::set_clock(std::function<std::chrono::system_clock::time_point()> now) {
    std::lock_guard lock(impl_->mu);
    impl_->clock = std::move(now);
}

}  // namespace brm::devserver
