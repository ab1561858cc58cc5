#include "cli/output.h"

#include <sstream>

#include "store/content.h"

namespace brm::cli {
namespace {

using nlohmann::ordered_json;

// Characters of UTF-8 text: every byte that does not continue a sequence.
std::size_t width(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

ordered_json number_or_null(const std::optional<std::uint64_t>& n) {
    return n ? ordered_json(*n) : ordered_json(nullptr);
}

ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

std::string world_cell(const api::World::Shown& world) {
    return world.group ? world.name + "   ·  " + *world.group : world.name;
}

std::string local_cell(const flows::WorldStatus& s) {
    if (!s.local)
        return "—";
    return s.local->modified_label() + " · " + local::fmt_size(s.local->content_size);
}

std::string server_cell(const api::World::Shown& world) {
    if (!world.latest)
        return "sin versiones";
    const auto latest = world.latest->shown();
    return latest.stamp + " · " + latest.uploaded_by.value_or("");
}

std::string label_of(flows::StatusCode code) {
    const auto it = flows::STATUS_LABELS.find(code);
    return it == flows::STATUS_LABELS.end() ? std::string(flows::code_name(code))
                                            : it->second.label;
}

std::string session_names(const std::vector<api::Session>& sessions) {
    std::string names;
    for (const auto& s : sessions)
        names += (names.empty() ? "" : ", ") + s.shown().name;
    return names;
}

}  // namespace

std::string columns(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], width(row[i]));
    }
    std::string out;
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            out += row[i];
            if (i + 1 < row.size())
                out += std::string(widths[i] - width(row[i]) + 2, ' ');
        }
        out += "\n";
    }
    return out;
}

std::string status_table(const flows::RefreshResult& result, const std::string& server_url,
                         const std::optional<std::string>& newer_client) {
    std::string out = result.me.name() + " · " + server_url + "\n\n";
    if (result.statuses.empty()) {
        out += "El servidor no tiene mundos visibles todavía.\n";
    } else {
        std::vector<std::vector<std::string>> rows = {
            {"MUNDO", "TU COPIA", "SERVIDOR (ÚLTIMA)", "ESTADO"}};
        for (const auto& s : result.statuses) {
            const auto world = s.world.shown();
            rows.push_back(
                {world_cell(world), local_cell(s), server_cell(world), label_of(s.code)});
        }
        out += columns(rows);
    }
    if (!result.sessions.empty())
        out += "\nJugando ahora: " + session_names(result.sessions) + "\n";
    if (newer_client)
        out += "\nHay una versión nueva del cliente (" + *newer_client +
               "): abrí Brasmere para actualizarlo. Hasta entonces no se sube ni se baja.\n";
    return out;
}

ordered_json status_json(const flows::RefreshResult& result, const std::string& server_url,
                         const std::optional<std::string>& newer_client) {
    ordered_json worlds = ordered_json::array();
    for (const auto& s : result.statuses) {
        ordered_json local = nullptr;
        if (s.local) {
            local = {{"modified", s.local->modified_label()},
                     {"mtime", s.local->mtime},
                     {"content_size", s.local->content_size},
                     {"content_sha256", s.local->content_sha256},
                     {"format", s.local->format}};
        }
        const auto world = s.world.shown();
        ordered_json latest = nullptr;
        if (world.latest) {
            const auto v = world.latest->shown();
            latest = {{"stamp", v.stamp},
                      {"uploaded_by", v.uploaded_by.value_or("")},
                      {"content_size", number_or_null(v.content_size)},
                      {"archive_size", number_or_null(v.archive_size)},
                      {"content_sha256", v.content_sha256},
                      {"format", v.format}};
        }
        // Every classified world has an integer id and a text name: the classification read them.
        worlds.push_back({{"id", s.world.id()},
                          {"name", world.name},
                          {"group", text_or_null(world.group)},
                          {"status", flows::code_name(s.code)},
                          {"label", label_of(s.code)},
                          {"local", local},
                          {"latest", latest}});
    }
    ordered_json sessions = ordered_json::array();
    for (const auto& s : result.sessions) {
        const auto shown = s.shown();
        sessions.push_back({{"name", shown.name}, {"started_at", text_or_null(shown.started_at)}});
    }
    return {{"user", result.me.name()},
            {"server", server_url},
            {"worlds", worlds},
            {"sessions", sessions},
            {"client_update", newer_client ? ordered_json(*newer_client) : ordered_json(nullptr)}};
}

std::string backups_table(const std::string& name, const std::vector<local::Backup>& backups) {
    if (backups.empty())
        return "No hay backups de «" + name + "» todavía.\n";
    std::vector<std::vector<std::string>> rows = {
        {"FECHA", "TAMAÑO", "ETIQUETA", "CONSERVAR", "ARCHIVO"}};
    bool any_pinned = false;
    for (const auto& b : backups) {
        any_pinned |= b.pinned;
        rows.push_back({local::fmt_stamp(b.label), local::fmt_size(b.size), b.label,
                        b.pinned ? "siempre" : "—", local::backup_display_name(b)});
    }
    std::string out = columns(rows);
    if (any_pinned)
        out +=
            "\nLos que se conservan siempre no se borran ni cuentan al limpiar (brasmere "
            "soltar NOMBRE ETIQUETA).\n";
    return out;
}

ordered_json backups_json(const std::string& name, const std::vector<local::Backup>& backups) {
    ordered_json list = ordered_json::array();
    for (const auto& b : backups)
        list.push_back({{"label", b.label},
                        {"date", local::fmt_stamp(b.label)},
                        {"size", b.size},
                        {"format", b.format},
                        {"file", local::backup_display_name(b)},
                        {"pinned", b.pinned}});
    return {{"world", name}, {"backups", list}};
}

std::string versions_table(const std::string& name, const std::vector<api::Version>& versions) {
    if (versions.empty())
        return "El servidor todavía no tiene versiones de «" + name + "».\n";
    std::vector<std::vector<std::string>> rows = {{"VERSIÓN", "SUBIDA POR", "TAMAÑO", "ETIQUETA"}};
    for (std::size_t i = 0; i < versions.size(); ++i) {
        const auto v = versions[i].shown();
        rows.push_back({local::fmt_stamp(v.stamp) + (i == 0 ? "   (la última)" : ""),
                        v.uploaded_by.value_or(""), local::fmt_size(v.content_size), v.stamp});
    }
    return columns(rows);
}

ordered_json versions_json(const std::string& name, const std::vector<api::Version>& versions) {
    ordered_json list = ordered_json::array();
    for (std::size_t i = 0; i < versions.size(); ++i) {
        const auto v = versions[i].shown();
        list.push_back({{"stamp", v.stamp},
                        {"date", local::fmt_stamp(v.stamp)},
                        {"uploaded_by", v.uploaded_by.value_or("")},
                        {"content_size", number_or_null(v.content_size)},
                        {"latest", i == 0}});
    }
    return {{"world", name}, {"versions", list}};
}

}  // namespace brm::cli
