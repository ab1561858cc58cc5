// Checking for, downloading, verifying and installing a new client executable.
#include "update/updater.h"

#include <exception>
#include <memory>

#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "game/process.h"
#include "server/api.h"
#include "server/http.h"
#include "update/info.h"
#include "update/self_path.h"

namespace brm::updater {
namespace {

using namespace std::chrono_literals;

const http::Timeouts INFO_TIMEOUTS{8s, 8s};
const http::Timeouts DOWNLOAD_TIMEOUTS{15s, 300s};
// The members we read lie at most four levels below the top (changelog, entry, changes, change).
constexpr int MAX_INFO_DEPTH = 16;
// Far more than any changelog needs.
constexpr std::size_t MAX_INFO_BYTES = 4 * 1024 * 1024;

// Collects the update information's body up to a bound: it is a small record, and an answer
// without end must not fill the memory.
class BoundedBody : public http::BodySink {
public:
    void write(std::string_view piece) override {
        if (text.size() + piece.size() > MAX_INFO_BYTES) {
            throw BadAnswerError(
                "El servidor mandó una información de actualización demasiado grande.");
        }
        text.append(piece);
    }
    std::string text;
};

std::shared_ptr<spdlog::logger> logger() {
    return log::get("brm.updater");
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// Our Spanish reason for the player; libcurl's text goes to the log as the nested cause.
std::string download_failure(const http::TransportError& e) {
    return e.kind_text() + ": " + e.reason();
}

// Whether `url` lies on the server of `server_url`: the same host, and the same scheme and port
// or a move from http up to https (which changes the port).
bool on_server(const std::string& url, const std::string& server_url) {
    const auto server = http::origin_of(server_url);
    const auto other = http::origin_of(url);
    if (!server || !other || server->host != other->host)
        return false;
    if (server->scheme == other->scheme)
        return server->port == other->port;
    return server->scheme == "http" && other->scheme == "https";
}

// The executable's address. The path must stay on the server: one that does not start with
// "/" could turn the server's address into another host's ("@host/...").
std::string exe_url(const Info& info, const std::string& server_url) {
    const std::string path = detail::text_member(info, "path").value_or(DEFAULT_EXE_PATH);
    const std::string url = detail::server_root(server_url) + path;
    if (path.empty() || path.front() != '/' || !on_server(url, server_url)) {
        throw api::ApiError(
            "No se pudo descargar la actualización: la ruta del ejecutable que "
            "anuncia el servidor no es válida («" +
            path + "»).");
    }
    return url;
}

// Downloads into `dest` and checks the digest; `dest` is removed on every refusal.
void download_verified(const Info& info, const std::string& url,
                       const std::filesystem::path& dest) {
    if (url.rfind("http://", 0) == 0) {
        logger()->warn("la actualización llega por HTTP sin cifrar; solo se comprueba su hash");
    }
    http::Session session;
    http::Request request;
    request.url = url;
    request.timeouts = DOWNLOAD_TIMEOUTS;
    http::Download got;
    try {
        got = http::download_to_file(session, request, dest);
    } catch (const http::TransportError& e) {
        remove_quietly(dest);
        std::throw_with_nested(
            api::ApiError("No se pudo descargar la actualización: " + download_failure(e)));
    }
    // A redirect to another host is followed like any download's (servers keep large files
    // elsewhere): what it brings is only installed when its SHA-256 matches the one the server
    // itself announced, and this request carries no token that could go astray.
    if (!http::same_origin(got.response.url, url)) {
        // Host and port only: the address's query or user part may hold another site's secret.
        const auto where = http::origin_of(got.response.url);
        logger()->info("la actualización se bajó de {} por una redirección del servidor",
                       where ? where->host + ":" + where->port : std::string("otro sitio"));
    }
    if (got.response.status >= 400) {
        remove_quietly(dest);
        std::string detail = "el servidor respondió " + std::to_string(got.response.status);
        const auto said = api::detail_text(got.response.body);
        if (!said.empty())
            detail += " (" + said + ")";
        throw api::ApiError("No se pudo descargar la actualización: " + detail);
    }
    const std::string expected = ascii_lower(detail::text_member(info, "sha256").value_or(""));
    if (expected.empty() || !got.file_created || got.sha256 != expected) {
        remove_quietly(dest);
        throw api::ApiError("La actualización llegó dañada (no coincide el hash). Probá de nuevo.");
    }
}

}  // namespace

std::optional<Info> check(const std::string& server_url) {
    http::Response response;
    BoundedBody body;
    try {
        http::Session session;
        http::Request request;
        request.url = detail::server_root(server_url) + "/api/v1/client";
        request.timeouts = INFO_TIMEOUTS;
        response = session.perform(request, &body);
    } catch (const http::TransportError&) {
        return std::nullopt;
    }
    if (response.status != 200)
        return std::nullopt;
    // Copying or printing a value recurses once per level, so what lies deeper than the
    // members we read is dropped while parsing: a deeply nested answer cannot exhaust the stack.
    const Info::parser_callback_t shallow = [](int depth, nlohmann::json::parse_event_t, Info&) {
        return depth <= MAX_INFO_DEPTH;
    };
    Info info = Info::parse(body.text, shallow, /*allow_exceptions=*/false);
    if (!info.is_object()) {
        throw BadAnswerError(
            "El servidor respondió la información de actualización en un formato que no entiendo.");
    }
    if (!is_newer(detail::text_member(info, "version")))
        return std::nullopt;
    return info;
}

std::filesystem::path apply(const Info& info, const std::string& server_url,
                            const std::vector<std::string>& argv,
                            std::optional<std::filesystem::path> exe, bool launch,
                            const Self& self) {
    const std::filesystem::path target = exe ? *exe : self.exe;
    const auto new_file = _siblings(target).new_file;

    download_verified(info, exe_url(info, server_url), new_file);
    // The download gets the executable's permissions (on POSIX it must be executable).
    std::error_code ec;
    const auto perms = std::filesystem::status(target, ec).permissions();
    if (!ec) {
        std::filesystem::permissions(new_file, perms, ec);
        throw_if(ec, "No se pudo preparar", new_file);
    }

    _swap(new_file, target, self);
    logger()->info("actualizado a {}", detail::text_member(info, "version").value_or(""));

    if (launch) {
        std::vector<std::string> cmd{path_text(target)};
        cmd.insert(cmd.end(), argv.begin(), argv.end());
        valheim::os::start_detached(cmd, target.parent_path());
    }
    return target;
}

}  // namespace brm::updater
