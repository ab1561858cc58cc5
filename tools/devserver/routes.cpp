// The endpoints the client uses, under "/api/v1", and the download page.

#include <algorithm>
#include <sstream>

#include "core/errors.h"
#include "core/log.h"
#include "devserver/disk_flush.h"
#include "devserver/server_impl.h"
#include "store/content.h"

namespace brm::devserver {

namespace fs = std::filesystem;
using detail::detail_reply;
using detail::json_reply;
using detail::Reply;

namespace {

constexpr const char* WORLD = R"(/api/v1/worlds/(\d{1,9}))";

// The world named by the route's first capture, or nullptr with `answer` set to a 404. A world
// hidden from the caller answers exactly like one that does not exist, so its name and its
// existence stay unknown to them.
detail::World* world_for(detail::Model& model, const Call& call, Reply& answer) {
    const int id = std::stoi(call.req.matches[1].str());
    detail::World* w = model.find(id);
    if (!w || !model.sees(*w, *call.user)) {
        answer = detail_reply(404, "No existe el mundo " + std::to_string(id) + ".");
        return nullptr;
    }
    return w;
}


std::string who(const Record& version) {
    return version.value("uploaded_by", std::string{});
}

std::string stamp_text(const Record& version) {
    return local::fmt_stamp(version.value("stamp", std::string{}));
}

Record warning(const std::string& message) {
    return Record{{"message", message}};
}

std::string html_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string page(const detail::Model& model) {
    std::ostringstream html;
    html << "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\">"
         << "<title>Descargar BrasmereClient</title></head><body><h1>BrasmereClient</h1>";
    if (model.release) {
        html << "<p>Versión " << html_escape(model.release->version) << ": <a href=\""
             << html_escape(model.release->path) << "\">descargar brasmereclient.exe</a></p>"
             << "<p>SHA-256: <code>" << model.release->sha256 << "</code></p>";
    } else {
        html << "<p>Todavía no hay ninguna versión publicada.</p>";
    }
    html << "</body></html>";
    return html.str();
}

}  // namespace

std::string Server::Impl::next_stamp(const detail::World& w) const {
    std::int64_t t = now_seconds();
    std::string latest;
    if (!w.versions.empty()) {
        latest = w.versions.back()["stamp"].get<std::string>();
        if (auto at = local::parse_stamp(latest))
            t = std::max(t, *at + 1);
    }
    // Stamps are local time: when the clock is set back an hour, later seconds can read as
    // earlier stamps, so also step past the latest's text to keep "newest first" true.
    std::string stamp = local::stamp_of(t);
    while (w.find_version(stamp) || stamp <= latest) {
        stamp = local::stamp_of(++t);
    }
    return stamp;
}

Record Server::Impl::store_version(detail::World& w, const fs::path& file,
                                   const detail::Examined& ex, const std::string& uploaded_by,
                                   std::optional<std::string> stamp) {
    const std::string name = stamp ? *stamp : next_stamp(w);
    const fs::path target = model.archive_path(w.id, name);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    throw_if(ec, "No se pudo crear", target.parent_path());
    // On disk before it is named, and named before the index lists it: a server killed at any
    // point keeps an index whose every version is whole.
    flush_file_to_disk(file);
    fs::rename(file, target, ec);
    if (ec) {  // another volume: copy instead
        ec.clear();
        fs::copy_file(file, target, fs::copy_options::overwrite_existing, ec);
        throw_if(ec, "No se pudo guardar", target);
        flush_file_to_disk(target);
    }
    flush_folder_to_disk(target.parent_path());
    Record v;
    v["stamp"] = name;
    v["content_sha256"] = ex.content_sha256;
    v["content_size"] = ex.content_size;
    v["archive_size"] = ex.archive_size;
    v["archive_sha256"] = ex.archive_sha256;
    v["format"] = ex.format;
    v["uploaded_by"] = uploaded_by;
    w.versions.push_back(v);
    model.save();
    return v;
}

std::vector<Record> Server::Impl::warnings(const detail::World& w, const Record& base_stamp,
                                           std::uint64_t content_size, const std::string& format,
                                           bool conflicts_only) const {
    std::vector<Record> out;
    if (w.versions.empty())
        return out;
    const Record& latest = w.versions.back();
    const std::string latest_stamp = latest["stamp"].get<std::string>();
    if (base_stamp.is_string() && !base_stamp.get<std::string>().empty()) {
        const std::string base = base_stamp.get<std::string>();
        if (base != latest_stamp) {
            out.push_back(warning("En el servidor hay una versión más nueva (" +
                                  stamp_text(latest) + ", subida por " + who(latest) +
                                  ") que la que tenés vos (" + local::fmt_stamp(base) +
                                  "). Si subís la tuya, esos cambios dejan de ser la última "
                                  "versión."));
        }
    } else {
        out.push_back(warning("Tu copia no vino de este servidor y ya hay una versión (" +
                              stamp_text(latest) + ", subida por " + who(latest) +
                              "). Si subís la tuya, esa deja de ser la última."));
    }
    if (conflicts_only)
        return out;
    const auto latest_size = latest.value("content_size", std::uint64_t{0});
    if (content_size * 2 < latest_size) {
        out.push_back(warning("Tu mundo ocupa mucho menos que la última versión del servidor (" +
                              local::fmt_size(content_size) + " contra " +
                              local::fmt_size(latest_size) + "). ¿Seguro que es el correcto?"));
    }
    const std::string latest_format = latest.value("format", std::string{});
    if (!format.empty() && format != latest_format) {
        out.push_back(warning("Tu copia tiene el formato «" + format +
                              "» y la última versión del servidor, «" + latest_format + "»."));
    }
    return out;
}

void Server::Impl::install_routes() {
    get("/api/v1/me", true, [](Call& c) { return json_reply(Record{{"name", *c.user}}); });

    get("/api/v1/worlds", true, [this](Call& c) {
        std::lock_guard lock(mu);
        Record list = Record::array();
        for (const auto& w : model.worlds) {
            if (model.sees(w, *c.user))
                list.push_back(w.record());
        }
        return json_reply(Record{{"worlds", list}});
    });

    get(std::string(WORLD) + "/versions", true, [this](Call& c) {
        std::lock_guard lock(mu);
        Reply answer;
        const detail::World* w = world_for(model, c, answer);
        if (!w)
            return answer;
        Record list = Record::array();
        for (auto it = w->versions.rbegin(); it != w->versions.rend(); ++it)
            list.push_back(*it);
        return json_reply(Record{{"versions", list}});
    });

    get(std::string(WORLD) + R"(/versions/([^/]+)/archive)", true, [this](Call& c) {
        std::lock_guard lock(mu);
        Reply answer;
        const detail::World* w = world_for(model, c, answer);
        if (!w)
            return answer;
        const std::string stamp = c.req.matches[2].str();
        // The stamp only names a known version; it never becomes part of a path by itself.
        if (!w->find_version(stamp)) {
            return detail_reply(404, "No existe la versión " + stamp + " de «" + w->name + "».");
        }
        Reply r;
        r.content_type = "application/zip";
        r.file = model.archive_path(w->id, stamp);
        return r;
    });

    get("/api/v1/sessions", true, [this](Call& c) {
        std::lock_guard lock(mu);
        prune_sessions();
        Record list = Record::array();
        for (const auto& s : model.sessions) {
            if (model.sees_session(*c.user, s.name))
                list.push_back({{"name", s.name}, {"started_at", s.started_at}});
        }
        return json_reply(Record{{"sessions", list}});
    });

    post("/api/v1/sessions/start", true, [this](Call& c) {
        std::lock_guard lock(mu);
        auto& sessions = model.sessions;
        prune_sessions(c.user);
        Record others = Record::array();
        for (const auto& s : sessions) {
            if (model.sees_session(*c.user, s.name))
                others.push_back({{"name", s.name}, {"started_at", s.started_at}});
        }
        sessions.push_back({*c.user, detail::iso_local(now_seconds()), now_seconds()});
        return json_reply(Record{{"others", others}});
    });

    post("/api/v1/sessions/end", true, [this](Call& c) {
        std::lock_guard lock(mu);
        prune_sessions(c.user);
        return json_reply(Record{{"ok", true}});
    });

    post(std::string(WORLD) + "/precheck", true, [this](Call& c) {
        // Read in place: a copy of a client's value would recurse through all of it.
        static const Record none;
        const Record& b = c.rec.json ? *c.rec.json : none;
        const auto member = [&b](const char* key) -> const Record& {
            const auto it = b.find(key);
            return it == b.end() ? none : *it;
        };
        const Record& format_member = member("format");
        if (!b.is_object() || !member("content_sha256").is_string() ||
            !member("content_size").is_number_unsigned() ||
            !(member("base_stamp").is_string() || member("base_stamp").is_null()) ||
            !(format_member.is_string() || format_member.is_null())) {
            return detail_reply(400, "El pedido no trae base_stamp, content_size y "
                                     "content_sha256, o trae un format que no es texto.");
        }
        std::lock_guard lock(mu);
        Reply answer;
        const detail::World* w = world_for(model, c, answer);
        if (!w)
            return answer;
        const Record latest = w->versions.empty() ? Record(nullptr) : w->versions.back();
        const std::string sha = member("content_sha256").get<std::string>();
        Record result;
        result["identical"] = !latest.is_null() && latest["content_sha256"] == sha;
        result["latest"] = latest;
        result["warnings"] = Record::array();
        if (!result["identical"].get<bool>()) {
            const std::string format =
                format_member.is_string() ? format_member.get<std::string>() : std::string{};
            const Record base = member("base_stamp");
            for (auto& wr :
                 warnings(*w, base, member("content_size").get<std::uint64_t>(), format, false)) {
                result["warnings"].push_back(std::move(wr));
            }
        }
        return json_reply(result);
    });

    Route upload = [this](Call& c) {
        std::optional<std::string> base_stamp, force;
        for (const auto& p : c.rec.parts) {
            if (p.name == "base_stamp" && !base_stamp)
                base_stamp = p.value;
            if (p.name == "force" && !force)
                force = p.value;
        }
        if (!c.upload_file)
            return detail_reply(400, "Falta el archivo «archive» del mundo.");
        {
            std::lock_guard lock(mu);
            Reply answer;
            if (!world_for(model, c, answer))
                return answer;
        }
        detail::Examined ex;
        try {
            ex = detail::examine(*c.upload_file, model.temp_dir(), options.limits);
        } catch (const detail::TooLarge& e) {
            return detail_reply(413, e.what());
        } catch (const ArchiveError& e) {
            // The reader's text may name the server's scratch folder: it stays in the log.
            log::get("brm.devserver")->warn("{} subió un archivo que no sirve: {}", *c.user,
                                               e.what());
            return detail_reply(400, "El archivo subido no es un mundo que el servidor pueda "
                                     "guardar: está dañado o tiene nombres no permitidos.");
        }
        std::lock_guard lock(mu);
        Reply answer;
        detail::World* w = world_for(model, c, answer);
        if (!w)
            return answer;  // removed or hidden while the archive was checked
        if (model.stored_by(*c.user) + ex.archive_size > options.limits.user_quota_bytes) {
            return detail_reply(413, "Ya guardaste en el servidor todo el espacio que te "
                                     "corresponde; pedile al administrador que libere lugar.");
        }
        if (!w->versions.empty() && w->versions.back()["content_sha256"] == ex.content_sha256) {
            return json_reply(Record{{"version", w->versions.back()}, {"status", "identical"}});
        }
        if (force.value_or("false") != "true") {
            const Record base =
                base_stamp && !base_stamp->empty() ? Record(*base_stamp) : Record(nullptr);
            auto conflicts = warnings(*w, base, ex.content_size, ex.format, true);
            if (!conflicts.empty()) {
                Record detail;
                detail["warnings"] = warnings(*w, base, ex.content_size, ex.format, false);
                detail["latest"] = w->versions.back();
                return json_reply(Record{{"detail", detail}}, 409);
            }
        }
        Record v = store_version(*w, *c.upload_file, ex, *c.user, std::nullopt);
        log::get("brm.devserver")
            ->info("{} subió {} de «{}»", *c.user, v["stamp"].get<std::string>(), w->name);
        return json_reply(Record{{"version", v}, {"status", "stored"}});
    };
    post_upload(std::string(WORLD) + "/upload", upload);
    post(std::string(WORLD) + "/upload", true, upload);  // a POST without a body at all

    get("/api/v1/client", false, [this](Call&) {
        std::lock_guard lock(mu);
        if (!model.release)
            return detail_reply(404, "El servidor no publica ningún cliente.");
        return json_reply(model.release->info());
    });

    get("/descargar", false, [this](Call&) {
        std::lock_guard lock(mu);
        Reply r;
        r.content_type = "text/html; charset=utf-8";
        r.body = page(model);
        return r;
    });

    // Everything else: the published executable, or a JSON 404 the client can read.
    Route fallback = [this](Call& c) {
        std::lock_guard lock(mu);
        if (c.req.method == "GET" && model.release && c.req.path == model.release->path) {
            Reply r;
            r.content_type = "application/octet-stream";
            r.file = model.client_path();
            return r;
        }
        return detail_reply(404, "No existe " + c.req.path + ".");
    };
    get(".*", false, fallback);
    post(".*", false, fallback);
}

}  // namespace brm::devserver
