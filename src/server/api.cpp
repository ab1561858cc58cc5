#include "server/api.h"

#include <cctype>
#include <cerrno>
#include <exception>
#include <fstream>
#include <iterator>

#include "core/sha256.h"
#include "core/text.h"
#include "core/versions.h"

namespace brm::api {

namespace {

using std::chrono::seconds;

constexpr std::size_t DETAIL_CHARS = 300;
const http::Timeouts SESSION_END_TIMEOUTS{seconds(8), seconds(8)};
const http::Timeouts UPLOAD_TIMEOUTS{seconds(15), seconds(900)};
const http::Timeouts DOWNLOAD_TIMEOUTS{seconds(15), seconds(300)};

// The first `n` characters of UTF-8 text, never splitting a character.
std::string first_chars(const std::string& text, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool lead = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (lead && count++ == n)
            return text.substr(0, i);
    }
    return text;
}

// The token goes into a header line; a control character (a pasted line break, say) could
// add lines of its own, and no real token holds one.
std::string header_safe(std::string text) {
    std::erase_if(text, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
    return text;
}

std::string as_text(const Record& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// A stamp comes from the server; encoded so that it can only ever be one path segment.
std::string path_segment(const std::string& s) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
    }
    return out;
}

std::optional<Record> parse_json(const std::string& body) {
    Record value = Record::parse(body, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

[[noreturn]] void bad_answer(const std::string& path, const std::string& what) {
    throw brm::BadAnswerError("Respuesta inesperada del servidor en " + path + ": " + what + ".");
}

Record json_object(const http::Response& response, const std::string& path) {
    auto value = parse_json(response.body);
    if (!value)
        bad_answer(path, "no es JSON");
    if (!value->is_object())
        bad_answer(path, "no es un objeto JSON");
    return std::move(*value);
}

std::vector<Record> member_list(const http::Response& response, const std::string& path,
                                const std::string& member) {
    Record object = json_object(response, path);
    auto it = object.find(member);
    if (it == object.end() || !it->is_array())
        bad_answer(path, "falta la lista «" + member + "»");
    return it->get<std::vector<Record>>();
}

void require(const Record& object, const std::string& path, const std::string& member,
             bool (Record::*is_kind)() const noexcept) {
    auto it = object.find(member);
    if (it == object.end() || !((*it).*is_kind)()) {
        bad_answer(path, "falta el dato «" + member + "»");
    }
}

// Lenient: the message must be built whatever the warnings hold.
std::string joined_messages(const std::vector<Warning>& warnings) {
    std::string out;
    for (const Warning& warning : warnings) {
        const Record& w = warning.record();
        if (!out.empty())
            out += "; ";
        auto it = w.is_object() ? w.find("message") : w.end();
        if (w.is_object() && it != w.end())
            out += as_text(*it);
    }
    return out;
}

// The `detail` member of a JSON object body, when the body is one and has it.
std::optional<Record> detail_member(const std::string& body) {
    auto value = parse_json(body);
    if (!value || !value->is_object())
        return std::nullopt;
    auto it = value->find("detail");
    if (it == value->end())
        return std::nullopt;
    return *it;
}

}  // namespace

UploadConflict::UploadConflict(std::vector<Warning> warnings, std::optional<Version> latest)
    : ApiError(joined_messages(warnings), 409),
      warnings_(std::move(warnings)),
      latest_(std::move(latest)) {}

std::string detail_text(const std::string& body) {
    auto value = parse_json(body);
    if (!value)
        return first_chars(body, DETAIL_CHARS);
    if (!value->is_object())
        return as_text(*value);
    auto it = value->find("detail");
    return it == value->end() ? std::string() : as_text(*it);
}

std::string with_scheme(std::string address) {
    if (!address.starts_with("http://") && !address.starts_with("https://"))
        address = "http://" + address;
    return address;
}

Api::Api(std::string_view server_url, std::string_view token, int timeout,
         std::optional<std::filesystem::path> ca_file)
    : timeout_(timeout) {
    // Pasted text often brings no-break or other Unicode spaces along; none belongs here.
    base_ = trim_pasted(server_url);
    while (!base_.empty() && base_.back() == '/')
        base_.pop_back();
    base_ += "/api/v1";
    http::SessionOptions options;
    options.bearer_token = header_safe(trim_pasted(token));
    options.ca_file = std::move(ca_file);
    session_ = std::make_unique<http::Session>(std::move(options));
}

Api::~Api() = default;

std::optional<std::string> Api::latest_client() const {
    std::lock_guard lock(latest_mutex_);
    return latest_client_;
}

bool Api::update_available() const {
    auto latest = latest_client();
    return brm::is_newer(latest ? std::optional<std::string_view>(*latest) : std::nullopt);
}

http::Request Api::make(http::Method method, const std::string& path) const {
    http::Request req;
    req.method = method;
    req.url = base_ + path;
    req.timeouts = {seconds(timeout_), seconds(timeout_)};
    return req;
}

void Api::remember_version(const http::Response& response) {
    auto value = response.header(VERSION_HEADER);
    if (!value || value->empty())
        return;
    std::lock_guard lock(latest_mutex_);
    latest_client_ = *value;
}

void Api::raise_transport(const http::TransportError& e) const {
    if (e.failure() == http::Failure::Cancelled)
        throw brm::Cancelled();
    // The player reads our Spanish reason; libcurl's own text rides along as the nested cause,
    // which only the log shows. Called while `e` is being handled, so it is the one nested.
    // The server did answer: "could not connect" would send the player after the wrong fault.
    if (e.failure() == http::Failure::TooLarge) {
        std::throw_with_nested(ApiError("La respuesta del servidor (" + base_ +
                                        ") es demasiado grande: " + e.reason()));
    }
    std::throw_with_nested(ApiError("No se pudo conectar con el servidor (" + base_ + ").\n" +
                                    e.kind_text() + ": " + e.reason()));
}

http::Response Api::checked(http::Response response) {
    remember_version(response);
    const int status = static_cast<int>(response.status);
    if (status == 401) {
        // The token only ever goes to the server's own address: a 401 from the host a redirect
        // led to says nothing about the token, and asking for a new one would not help.
        if (!response.url.empty() && !http::same_origin(response.url, base_)) {
            const auto where = http::origin_of(response.url);
            throw ApiError("El servidor (" + base_ + ") redirigió el pedido a otro sitio (" +
                               (where ? where->host + ":" + where->port : "desconocido") +
                               "), que pidió identificarse. El token solo se manda al "
                               "servidor, nunca a otro sitio: avisale al admin.",
                           401);
        }
        throw ApiError(
            "El servidor rechazó tu token. Pedile uno nuevo al admin y cargalo en «Configurar».",
            401);
    }
    if (status == 403 || status == 426)
        throw ApiError(detail_text(response.body), status);
    if (status == 409) {
        auto detail = detail_member(response.body);
        if (detail && detail->is_object()) {
            std::vector<Warning> warnings;
            auto w = detail->find("warnings");
            if (w != detail->end() && w->is_array())
                warnings.assign(w->begin(), w->end());
            std::optional<Version> latest;
            auto l = detail->find("latest");
            // A JSON null says there is no latest version, like a missing member.
            if (l != detail->end() && !l->is_null())
                latest = *l;
            throw UploadConflict(std::move(warnings), std::move(latest));
        }
    }
    if (status >= 400) {
        throw ApiError(
            "El servidor respondió " + std::to_string(status) + ": " + detail_text(response.body),
            status);
    }
    return response;
}

http::Response Api::request(http::Request req, http::BodySink* sink) {
    http::Response response;
    try {
        response = session_->perform(req, sink);
    } catch (const http::TransportError& e) {
        raise_transport(e);
    }
    return checked(std::move(response));
}

Identity Api::me() {
    Record identity = json_object(request(make(http::Method::Get, "/me")), "/me");
    require(identity, "/me", "name", &Record::is_string);
    return identity;
}

std::vector<World> Api::worlds() {
    auto list = member_list(request(make(http::Method::Get, "/worlds")), "/worlds", "worlds");
    return {std::make_move_iterator(list.begin()), std::make_move_iterator(list.end())};
}

std::vector<Version> Api::versions(std::int64_t world_id) {
    const std::string path = "/worlds/" + std::to_string(world_id) + "/versions";
    auto list = member_list(request(make(http::Method::Get, path)), path, "versions");
    return {std::make_move_iterator(list.begin()), std::make_move_iterator(list.end())};
}

std::vector<Session> Api::sessions() {
    auto list = member_list(request(make(http::Method::Get, "/sessions")), "/sessions", "sessions");
    return {std::make_move_iterator(list.begin()), std::make_move_iterator(list.end())};
}

std::vector<Session> Api::session_start() {
    http::Request req = make(http::Method::Post, "/sessions/start");
    req.body = "";
    auto list = member_list(request(std::move(req)), "/sessions/start", "others");
    return {std::make_move_iterator(list.begin()), std::make_move_iterator(list.end())};
}

void Api::session_end() {
    http::Request req = make(http::Method::Post, "/sessions/end");
    req.body = "";
    req.timeouts = SESSION_END_TIMEOUTS;
    request(std::move(req));
}

Precheck Api::precheck(std::int64_t world_id, const std::optional<std::string>& base_stamp,
                       std::int64_t content_size, const std::string& content_sha256,
                       const std::string& fmt) {
    const std::string path = "/worlds/" + std::to_string(world_id) + "/precheck";
    nlohmann::ordered_json body;
    body["base_stamp"] = base_stamp ? nlohmann::ordered_json(*base_stamp) : nullptr;
    body["content_size"] = content_size;
    body["content_sha256"] = content_sha256;
    body["format"] = fmt;
    http::Request req = make(http::Method::Post, path);
    req.body = body.dump();
    req.content_type = "application/json";
    Record result = json_object(request(std::move(req)), path);
    require(result, path, "identical", &Record::is_boolean);
    require(result, path, "warnings", &Record::is_array);
    return result;
}

UploadResult Api::upload(std::int64_t world_id, const std::filesystem::path& zip_path,
                         const std::optional<std::string>& base_stamp, bool force,
                         const http::TransferHooks& hooks) {
    const std::string path = "/worlds/" + std::to_string(world_id) + "/upload";
    errno = 0;
    std::ifstream archive(zip_path, std::ios::binary);
    if (!archive) {
        throw brm::fs_error("No se pudo abrir", zip_path,
                            std::error_code(errno ? errno : ENOENT, std::generic_category()));
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(zip_path, ec);
    brm::throw_if(ec, "No se pudo leer", zip_path);

    http::Request req = make(http::Method::Post, path);
    req.timeouts = UPLOAD_TIMEOUTS;
    req.hooks = hooks;
    req.form.push_back({.name = "base_stamp", .value = base_stamp.value_or("")});
    req.form.push_back({.name = "force", .value = force ? "true" : "false"});
    req.form.push_back({.name = "archive",
                        .filename = brm::path_text(zip_path.filename()),
                        .content_type = "application/zip",
                        .stream = &archive,
                        .size = size});
    Record result = json_object(request(std::move(req)), path);
    require(result, path, "version", &Record::is_object);
    require(result, path, "status", &Record::is_string);
    return result;
}

http::Request Api::archive_request(std::int64_t world_id, const std::string& stamp,
                                  const std::string& purpose) const {
    http::Request req =
        make(http::Method::Get, "/worlds/" + std::to_string(world_id) + "/versions/" +
                                    path_segment(stamp) + "/archive");
    req.query = {{"purpose", purpose}};
    req.timeouts = DOWNLOAD_TIMEOUTS;
    return req;
}

std::string Api::fetch(std::int64_t world_id, const std::string& stamp,
                       const std::filesystem::path& dest, const std::string& purpose,
                       const http::TransferHooks& hooks, http::Resume resume) {
    http::Request req = archive_request(world_id, stamp, purpose);
    req.hooks = hooks;
    http::Download got;
    try {
        // With no offset the resuming overload is a plain download.
        got = http::download_to_file(*session_, req, dest, resume);
    } catch (const http::TransportError& e) {
        if (e.body_started() && e.failure() != http::Failure::Cancelled) {
            http::Response partial;
            partial.headers = e.headers();
            remember_version(partial);
            if (e.status() < 400)
                std::throw_with_nested(ApiError("Se cortó la descarga: " + e.reason()));
        }
        raise_transport(e);
    }
    checked(std::move(got.response));
    return got.sha256;
}

std::string Api::download(std::int64_t world_id, const std::string& stamp,
                          const std::filesystem::path& dest, const std::string& purpose,
                          const http::TransferHooks& hooks) {
    return fetch(world_id, stamp, dest, purpose, hooks, {});
}

namespace {

std::uint64_t kept_bytes(const std::filesystem::path& dest) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(dest, ec);
    return ec ? 0 : n;
}

// The caller's hooks told the bytes of the whole file, `base` of them already on disk.
http::TransferHooks shifted(const http::TransferHooks& hooks, std::uint64_t base,
                            std::uint64_t total) {
    http::TransferHooks out = hooks;
    if (hooks.on_progress) {
        out.on_progress = [report = hooks.on_progress, base, total](std::uint64_t done,
                                                                     std::uint64_t) {
            report(std::min(base + done, std::max(total, base + done)), total);
        };
    }
    return out;
}

// Collects a range answer; anything but the 206 asked for stops the transfer unread.
class RangeSink : public http::BodySink {
public:
    RangeSink(std::uint64_t first, std::uint64_t total) : first_(first), total_(total) {}
    void begin(long status, const http::Fields& headers) override {
        const std::string range = http::header_of(headers, "Content-Range").value_or("");
        if (status != 206 || !http::range_matches(range, first_, total_ - 1, total_))
            throw http::RangeMismatch("sin tramo");
    }
    void write(std::string_view piece) override {
        if (bytes.size() + piece.size() > total_ - first_)
            throw http::RangeMismatch("tramo más largo que lo pedido");
        bytes.append(piece);
    }
    std::string bytes;

private:
    std::uint64_t first_, total_;
};

}  // namespace

std::string Api::download_resuming(std::int64_t world_id, const std::string& stamp,
                                   const std::filesystem::path& dest, std::uint64_t total,
                                   const std::string& purpose, const http::TransferHooks& hooks) {
    const auto kept = kept_bytes(dest);
    if (kept == total && total > 0) {
        // Already whole (a preview fetched it): only its digest is needed.
        brm::Sha256 sha;
        http::hash_file_start(sha, dest, total);
        if (hooks.on_progress)
            hooks.on_progress(total, total);
        return sha.hex();
    }
    if (kept == 0 || kept > total)
        return fetch(world_id, stamp, dest, purpose, hooks, {});
    try {
        return fetch(world_id, stamp, dest, purpose, shifted(hooks, kept, total), {kept, total});
    } catch (const http::RangeMismatch&) {
    } catch (const ApiError& e) {
        if (e.status() != 416)
            throw;
    }
    // The server named other bytes than the rest, or none: nothing of its answer was kept.
    return fetch(world_id, stamp, dest, purpose, hooks, {});
}

std::optional<std::string> Api::archive_range(std::int64_t world_id, const std::string& stamp,
                                              std::uint64_t first, std::uint64_t total,
                                              const std::string& purpose,
                                              const http::TransferHooks& hooks) {
    if (first >= total)
        return std::nullopt;
    http::Request req = archive_request(world_id, stamp, purpose);
    req.hooks = hooks;
    req.headers.emplace_back("Range",
                             "bytes=" + std::to_string(first) + "-" + std::to_string(total - 1));
    RangeSink sink(first, total);
    try {
        request(std::move(req), &sink);
    } catch (const http::RangeMismatch&) {
        return std::nullopt;
    } catch (const ApiError& e) {
        if (e.status() == 416)
            return std::nullopt;
        throw;
    }
    if (sink.bytes.size() != total - first)
        return std::nullopt;
    return std::move(sink.bytes);
}

}  // namespace brm::api
