// The reference server's listen loop, request recording, faults and delivery.

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "devserver/server_impl.h"

namespace brm::devserver {

namespace fs = std::filesystem;
using detail::Reply;

namespace {

constexpr std::size_t CHUNK = 1 << 20;
constexpr std::size_t FIELD_LIMIT = 64 * 1024;  // plain form fields are small; keep no more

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
    http.Post(pattern, [this, auth, route](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec = start_record(req);
        rec.body = req.body;
        for (const auto& [name, f] : req.files) {
            rec.parts.push_back({f.name, f.filename, f.content_type,
                                 f.filename.empty() ? f.content : "", f.content.size()});
        }
        serve(req, res, auth, route, std::move(rec), std::nullopt);
    });
}

// The upload route reads its multipart body itself, so the parts keep the order they were
// sent in and the archive goes straight to disk instead of into memory.
void Server::Impl::post_upload(const std::string& pattern, Route route) {
    http.Post(pattern, [this, route](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
        RecordedRequest rec = start_record(req);
        std::optional<fs::path> file;
        std::ofstream out;
        bool writing = false;
        bool write_failed = false;  // e.g. a full disk: keep reading, then answer 500
        if (req.is_multipart_form_data()) {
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
                if (rec.body.size() < FIELD_LIMIT)
                    rec.body.append(data, n);
                return true;
            });
        }
        out.close();
        if (write_failed) {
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
    if (!rec.body.empty()) {
        rec.json = nlohmann::ordered_json::parse(rec.body, nullptr, false);
        if (rec.json->is_discarded())
            rec.json.reset();
    }
    const std::optional<Fault> fault = faults.take(req.method, path_of(req.target));
    if (fault && fault->delay.count() > 0)
        nap(fault->delay);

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
        Call call{req, std::nullopt, rec, upload_file};
        bool allowed = true;
        if (auth) {
            const std::string value = req.get_header_value("Authorization");
            const std::string prefix = "Bearer ";
            if (value.rfind(prefix, 0) == 0) {
                std::lock_guard lock(mu);
                call.user = model.user_for_token(value.substr(prefix.size()));
            }
            if (!call.user) {
                reply = detail::detail_reply(401, "Token inválido o ausente.");
                allowed = false;
            }
        }
        if (allowed) {
            try {
                reply = route(call);
            } catch (const std::exception& e) {
                logger()->error("error al atender {} {}: {}", req.method, req.path, e.what());
                reply = detail::detail_reply(500, std::string("Error interno: ") + e.what());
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
    logger()->info("{} {} → {}", req.method, req.path, reply.status);
    {
        std::lock_guard lock(log_mu);
        log.push_back(std::move(rec));
    }
    deliver(res, std::move(reply), fault);
}

void Server::Impl::deliver(httplib::Response& res, Reply reply, const std::optional<Fault>& fault) {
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
        return;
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
            return;
        }
    }
    if (total == 0) {
        // httplib's content provider mishandles an empty body; there is nothing to damage.
        res.set_content("", reply.content_type);
        return;
    }
    const Fault f = fault.value_or(Fault{});
    auto body = std::make_shared<std::string>(std::move(reply.body));
    auto stalled = std::make_shared<bool>(false);
    auto first = std::make_shared<bool>(true);
    res.set_content_provider(total, reply.content_type,
                             [this, f, in, body, stalled, first, total](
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
                                     in->seekg(static_cast<std::streamoff>(offset));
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
}

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
    auto& im = *impl_;
    im.http.set_keep_alive_timeout(1);
    im.http.set_post_routing_handler([this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(impl_->mu);
        if (impl_->model.release && !res.has_header(VERSION_HEADER)) {
            res.set_header(VERSION_HEADER, impl_->model.release->version);
        }
    });
    im.install_routes();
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
