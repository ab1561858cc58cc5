// The reference server's records and their JSON file.

#include "devserver/model.h"

#include <algorithm>

#include "core/errors.h"
#include "core/json_file.h"
#include "core/sha256.h"

namespace brm::devserver::detail {

namespace fs = std::filesystem;

bool World::visible(const std::string& user) const {
    return visible_to.empty() ||
           std::find(visible_to.begin(), visible_to.end(), user) != visible_to.end();
}

Record World::record() const {
    Record r;
    r["id"] = id;
    r["name"] = name;
    r["group"] = group ? Record(*group) : Record(nullptr);
    r["latest"] = versions.empty() ? Record(nullptr) : versions.back();
    return r;
}

const Record* World::find_version(const std::string& stamp) const {
    for (const auto& v : versions) {
        if (v["stamp"] == stamp)
            return &v;
    }
    return nullptr;
}

Record Release::info() const {
    if (info_override)
        return *info_override;
    Record r;
    r["version"] = version;
    r["changelog"] = Record::array();
    for (const auto& e : changelog) {
        r["changelog"].push_back({{"version", e.version}, {"changes", e.changes}});
    }
    r["path"] = path;
    r["sha256"] = sha256;
    return r;
}

Model::Model(fs::path data_dir) : dir_(std::move(data_dir)) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    throw_if(ec, "No se pudo crear la carpeta de datos", dir_);
    // What an interrupted upload or check left behind is of no use any more.
    fs::remove_all(temp_dir(), ec);
    try {
        load();
    } catch (const nlohmann::json::exception& e) {
        const fs::path file = dir_ / "store.json";
        throw FsError("El archivo «" + path_text(file) + "» está dañado: " + e.what(), file);
    }
}

fs::path Model::archive_path(int world_id, const std::string& stamp) const {
    return dir_ / "archives" / std::to_string(world_id) / (stamp + ".zip");
}

World* Model::find(int world_id) {
    for (auto& w : worlds) {
        if (w.id == world_id)
            return &w;
    }
    return nullptr;
}

const World* Model::find(int world_id) const {
    return const_cast<Model*>(this)->find(world_id);
}

std::optional<std::string> Model::user_for_token(const std::string& token) const {
    auto it = users.find(sha256_hex(token));
    if (it == users.end())
        return std::nullopt;
    return it->second;
}

std::uint64_t Model::stored_by(const std::string& user) const {
    std::uint64_t total = 0;
    for (const auto& w : worlds) {
        for (const auto& v : w.versions) {
            if (v.value("uploaded_by", std::string{}) == user)
                total += v.value("archive_size", std::uint64_t{0});
        }
    }
    return total;
}

void Model::save() const {
    Record doc;
    doc["next_world_id"] = next_world_id;
    doc["users"] = Record::array();
    for (const auto& [digest, name] : users) {
        doc["users"].push_back({{"name", name}, {"token_sha256", digest}});
    }
    doc["worlds"] = Record::array();
    for (const auto& w : worlds) {
        Record r;
        r["id"] = w.id;
        r["name"] = w.name;
        r["group"] = w.group ? Record(*w.group) : Record(nullptr);
        r["visible_to"] = w.visible_to;
        r["versions"] = w.versions;
        doc["worlds"].push_back(std::move(r));
    }
    if (release) {
        Record r;
        r["version"] = release->version;
        r["path"] = release->path;
        r["sha256"] = release->sha256;
        r["changelog"] = Record::array();
        for (const auto& e : release->changelog) {
            r["changelog"].push_back({{"version", e.version}, {"changes", e.changes}});
        }
        if (release->info_override)
            r["info_override"] = *release->info_override;
        doc["client"] = std::move(r);
    }
    config::_write_json(dir_ / "store.json", doc);
}

void Model::load() {
    const fs::path file = dir_ / "store.json";
    if (!fs::exists(file))
        return;  // a new data folder
    auto read = config::_read_json(file);
    // A damaged file is reported rather than replaced, so nothing stored is silently lost.
    if (!read || !read->is_object()) {
        throw FsError("El archivo «" + path_text(file) + "» está dañado.", file);
    }
    const Record doc = std::move(*read);
    next_world_id = doc.value("next_world_id", 1);
    for (const auto& u : doc.value("users", Record::array())) {
        users[u.at("token_sha256").get<std::string>()] = u.at("name").get<std::string>();
    }
    for (const auto& r : doc.value("worlds", Record::array())) {
        World w;
        w.id = r.at("id").get<int>();
        w.name = r.at("name").get<std::string>();
        if (r.contains("group") && r["group"].is_string())
            w.group = r["group"].get<std::string>();
        w.visible_to = r.value("visible_to", std::vector<std::string>{});
        for (const auto& v : r.value("versions", Record::array()))
            w.versions.push_back(v);
        next_world_id = std::max(next_world_id, w.id + 1);
        worlds.push_back(std::move(w));
    }
    if (doc.contains("client")) {
        const auto& c = doc["client"];
        Release rel;
        rel.version = c.at("version").get<std::string>();
        rel.path = c.at("path").get<std::string>();
        rel.sha256 = c.at("sha256").get<std::string>();
        for (const auto& e : c.value("changelog", Record::array())) {
            rel.changelog.push_back({e.at("version").get<std::string>(),
                                     e.value("changes", std::vector<std::string>{})});
        }
        if (c.contains("info_override"))
            rel.info_override = c["info_override"];
        release = std::move(rel);
    }
}

}  // namespace brm::devserver::detail
