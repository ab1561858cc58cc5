// The reference server's records and their JSON file.

#include "devserver/model.h"

#include <algorithm>

#include "core/errors.h"
#include "core/json_file.h"
#include "core/sha256.h"

namespace brm::devserver::detail {

namespace fs = std::filesystem;

namespace {

bool holds(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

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
    sweep_archives();
}

void Model::sweep_archives() const {
    for (const auto& w : worlds) {
        const fs::path folder = dir_ / "archives" / std::to_string(w.id);
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& file = it->path();
            if (file.extension() != ".zip" || !it->is_regular_file(ec))
                continue;
            if (!w.find_version(file.stem().string())) {
                std::error_code removed;
                fs::remove(file, removed);
            }
        }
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
    auto it = tokens.find(sha256_hex(token));
    if (it == tokens.end())
        return std::nullopt;
    // A disabled user's tokens are revoked already; a stray one opens nothing either.
    const auto person = people.find(it->second);
    if (person != people.end() && !person->second)
        return std::nullopt;
    return it->second;
}

bool Model::sees(const World& w, const std::string& user) const {
    const auto group = w.group ? groups.find(*w.group) : groups.end();
    if (group == groups.end() && w.visible_to.empty())
        return true;
    return (group != groups.end() && holds(group->second, user)) || holds(w.visible_to, user);
}

bool Model::sees_session(const std::string& viewer, const std::string& player) const {
    if (viewer == player)
        return true;
    bool viewer_grouped = false, player_grouped = false;
    for (const auto& [name, members] : groups) {
        const bool v = holds(members, viewer), p = holds(members, player);
        if (v && p)
            return true;
        viewer_grouped |= v;
        player_grouped |= p;
    }
    if (!viewer_grouped && !player_grouped)
        return true;  // both in the common group
    // A world open to every user joins nobody: it would join every group.
    return std::any_of(worlds.begin(), worlds.end(), [&](const World& w) {
        const bool limited = !w.visible_to.empty() || (w.group && groups.contains(*w.group));
        return limited && sees(w, viewer) && sees(w, player);
    });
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
    for (const auto& [digest, name] : tokens) {
        doc["users"].push_back({{"name", name}, {"token_sha256", digest}});
    }
    doc["people"] = Record::array();
    for (const auto& [name, active] : people)
        doc["people"].push_back({{"name", name}, {"active", active}});
    doc["groups"] = Record::array();
    for (const auto& [name, members] : groups)
        doc["groups"].push_back({{"name", name}, {"members", members}});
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
        const std::string name = u.at("name").get<std::string>();
        tokens[u.at("token_sha256").get<std::string>()] = name;
        people.emplace(name, true);  // a folder from before users were kept apart from tokens
    }
    for (const auto& p : doc.value("people", Record::array()))
        people[p.at("name").get<std::string>()] = p.at("active").get<bool>();
    for (const auto& g : doc.value("groups", Record::array())) {
        groups[g.at("name").get<std::string>()] = g.value("members", std::vector<std::string>{});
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
