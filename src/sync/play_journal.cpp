// Reading and writing the journal of a running play session.

#include "sync/play_journal.h"

#include <system_error>

#include "core/errors.h"
#include "core/json_file.h"
#include "core/log.h"

namespace brm::flows {
namespace {

using Json = nlohmann::ordered_json;

std::filesystem::path app_folder(const Ctx& ctx) {
    return ctx.state.path().parent_path();
}

template <class T>
bool take(const Json& obj, const char* key, T& out) {
    auto it = obj.find(key);
    if (it == obj.end())
        return false;
    try {
        out = it->get<T>();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

std::optional<JournalWorld> world_from(const Json& raw) {
    JournalWorld w;
    if (!raw.is_object() || !raw.contains("id") || !raw["id"].is_number_integer() ||
        !take(raw, "name", w.name) || !take(raw, "stamp", w.stamp) ||
        !take(raw, "content_sha256", w.content_sha256))
        return std::nullopt;
    w.id = raw["id"].get<std::int64_t>();
    return w;
}

}  // namespace

std::filesystem::path journal_path(const Ctx& ctx) {
    return app_folder(ctx) / "play.json";
}

std::filesystem::path play_lock_path(const Ctx& ctx) {
    return app_folder(ctx) / "play.lock";
}

void write_journal(const std::filesystem::path& path, const PlayJournal& journal) {
    Json worlds = Json::array();
    for (const auto& w : journal.worlds) {
        Json entry = Json::object();
        entry["id"] = w.id;
        entry["name"] = w.name;
        entry["stamp"] = w.stamp;
        entry["content_sha256"] = w.content_sha256;
        worlds.push_back(std::move(entry));
    }
    Json data = Json::object();
    data["server"] = journal.server;
    data["session_open"] = journal.session_open;
    data["launched_at"] = journal.launched_at;
    data["worlds"] = std::move(worlds);
    config::_write_json(path, data);
}

std::optional<PlayJournal> read_journal(const std::filesystem::path& path) {
    auto data = config::_read_json(path);
    if (!data || !data->is_object())
        return std::nullopt;
    PlayJournal j;
    auto launched = data->find("launched_at");
    if (!take(*data, "server", j.server) || !take(*data, "session_open", j.session_open) ||
        launched == data->end() || !launched->is_number())
        return std::nullopt;
    j.launched_at = launched->get<double>();
    auto worlds = data->find("worlds");
    if (worlds == data->end() || !worlds->is_array())
        return std::nullopt;
    for (const auto& raw : *worlds) {
        auto w = world_from(raw);
        if (!w)
            return std::nullopt;
        j.worlds.push_back(std::move(*w));
    }
    return j;
}

void remove_journal(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) {
        // Left behind, the next start offers the same uploads again: annoying, not harmful.
        log::get("brm.flows")
            ->warn("No se pudo borrar el registro de la partida «{}»: {}", path_text(path),
                   system_reason(ec));
    }
}

}  // namespace brm::flows
