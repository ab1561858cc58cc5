// The in-process API through which tests and the demo fill the server.

#include <algorithm>
#include <stdexcept>

#include "core/errors.h"
#include "core/sha256.h"
#include "devserver/server_impl.h"
#include "store/content.h"
#include "store/zip_writer.h"

namespace brm::devserver {

namespace fs = std::filesystem;

namespace {

detail::World& known(detail::Model& model, int world_id) {
    detail::World* w = model.find(world_id);
    if (!w)
        throw std::invalid_argument("no such world: " + std::to_string(world_id));
    return *w;
}

}  // namespace

void Server::add_user(const std::string& token, const std::string& name) {
    std::lock_guard lock(impl_->mu);
    impl_->model.tokens[sha256_hex(token)] = name;
    impl_->model.people[name] = true;
    impl_->model.save();
}

int Server::add_world(const std::string& name, std::optional<std::string> group,
                      std::vector<std::string> visible_to) {
    std::lock_guard lock(impl_->mu);
    auto& model = impl_->model;
    detail::World w;
    w.id = model.next_world_id++;
    w.name = name;
    w.group = std::move(group);
    w.visible_to = std::move(visible_to);
    model.worlds.push_back(std::move(w));
    model.save();
    return model.worlds.back().id;
}

void Server::rename_world(int world_id, const std::string& new_name) {
    std::lock_guard lock(impl_->mu);
    known(impl_->model, world_id).name = new_name;
    impl_->model.save();
}

std::vector<std::string> Server::users() const {
    std::lock_guard lock(impl_->mu);
    std::vector<std::string> names;
    for (const auto& [name, active] : impl_->model.people) {
        if (active)
            names.push_back(name);
    }
    return names;
}

int Server::revoke_tokens(const std::string& name) {
    std::lock_guard lock(impl_->mu);
    const int removed = static_cast<int>(std::erase_if(
        impl_->model.tokens, [&](const auto& entry) { return entry.second == name; }));
    impl_->model.save();
    return removed;
}

std::optional<int> Server::disable_user(const std::string& name) {
    std::lock_guard lock(impl_->mu);
    auto& model = impl_->model;
    const auto person = model.people.find(name);
    if (person == model.people.end() || !person->second)
        return std::nullopt;
    person->second = false;
    const int removed = static_cast<int>(
        std::erase_if(model.tokens, [&](const auto& entry) { return entry.second == name; }));
    // Nobody is told any longer that they play.
    impl_->prune_sessions(name);
    model.save();
    return removed;
}

void Server::add_group(const std::string& name) {
    std::lock_guard lock(impl_->mu);
    if (name.empty())
        throw std::invalid_argument("El grupo necesita un nombre.");
    if (!impl_->model.groups.emplace(name, std::vector<std::string>{}).second)
        throw std::invalid_argument("Ya existe el grupo «" + name + "».");
    impl_->model.save();
}

namespace {

std::vector<std::string>& members_of(detail::Model& model, const std::string& group) {
    const auto it = model.groups.find(group);
    if (it == model.groups.end())
        throw std::invalid_argument("No existe el grupo «" + group + "».");
    return it->second;
}

}  // namespace

bool Server::add_to_group(const std::string& group, const std::string& user) {
    std::lock_guard lock(impl_->mu);
    auto& members = members_of(impl_->model, group);
    if (std::find(members.begin(), members.end(), user) != members.end())
        return false;
    members.insert(std::lower_bound(members.begin(), members.end(), user), user);
    impl_->model.save();
    return true;
}

bool Server::remove_from_group(const std::string& group, const std::string& user) {
    std::lock_guard lock(impl_->mu);
    auto& members = members_of(impl_->model, group);
    if (std::erase(members, user) == 0)
        return false;
    impl_->model.save();
    return true;
}

std::map<std::string, std::vector<std::string>> Server::groups() const {
    std::lock_guard lock(impl_->mu);
    return impl_->model.groups;
}

std::vector<Record> Server::worlds() const {
    std::lock_guard lock(impl_->mu);
    std::vector<Record> out;
    for (const auto& w : impl_->model.worlds) {
        Record r = w.record();
        r["visible_to"] = w.visible_to;
        out.push_back(std::move(r));
    }
    return out;
}

void Server::share_world(int world_id, std::optional<std::string> group,
                         std::vector<std::string> visible_to) {
    std::lock_guard lock(impl_->mu);
    detail::World& w = known(impl_->model, world_id);
    w.group = std::move(group);
    w.visible_to = std::move(visible_to);
    impl_->model.save();
}

std::vector<std::string> Server::verify() const {
    std::vector<std::pair<std::string, Record>> stored;
    std::vector<std::pair<int, fs::path>> paths;
    {
        std::lock_guard lock(impl_->mu);
        for (const auto& w : impl_->model.worlds) {
            for (const auto& v : w.versions) {
                stored.emplace_back(w.name, v);
                paths.emplace_back(w.id, impl_->model.archive_path(w.id, v["stamp"]));
            }
        }
    }
    std::vector<std::string> problems;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const auto& [name, v] = stored[i];
        const std::string what = "«" + name + "» " + v.value("stamp", std::string{}) + ": ";
        try {
            const detail::Examined e = detail::describe_file(paths[i].second);
            if (e.archive_size != v.value("archive_size", std::uint64_t{0}) ||
                e.archive_sha256 != v.value("archive_sha256", std::string{})) {
                problems.push_back(what + "el archivo no coincide con su SHA-256.");
            }
        } catch (const std::exception& e) {
            problems.push_back(what + e.what());
        }
    }
    return problems;
}

Record Server::world(int world_id) const {
    std::lock_guard lock(impl_->mu);
    return known(impl_->model, world_id).record();
}

Record Server::add_version_zip(int world_id, const fs::path& zip, NewVersion v) {
    {
        std::lock_guard lock(impl_->mu);
        detail::World& w = known(impl_->model, world_id);
        if (v.stamp && w.find_version(*v.stamp)) {
            throw std::invalid_argument("stamp already taken: " + *v.stamp);
        }
    }
    const fs::path scratch = impl_->model.temp_dir();
    // The operator's own versions answer to no upload limit.
    constexpr UploadLimits unlimited{UINT64_MAX, UINT64_MAX, SIZE_MAX, UINT64_MAX, UINT64_MAX};
    detail::Examined ex = v.check_entries ? detail::examine(zip, scratch, unlimited)
                                          : detail::describe_file(zip);
    if (!v.check_entries && ex.format.empty())
        ex.format = local::FORMAT_FOLDER;
    if (v.format)
        ex.format = *v.format;
    if (v.content_sha256)
        ex.content_sha256 = *v.content_sha256;
    // The store takes the file by moving it; keep the caller's archive where it is.
    std::error_code ec;
    fs::create_directories(scratch, ec);
    const fs::path copy = scratch / ("add_" + std::to_string(++impl_->upload_counter) + ".zip");
    fs::copy_file(zip, copy, fs::copy_options::overwrite_existing, ec);
    throw_if(ec, "No se pudo copiar", zip);
    std::lock_guard lock(impl_->mu);
    detail::World& w = known(impl_->model, world_id);
    if (v.stamp && w.find_version(*v.stamp)) {
        fs::remove(copy, ec);
        throw std::invalid_argument("stamp already taken: " + *v.stamp);
    }
    return impl_->store_version(w, copy, ex, v.uploaded_by, v.stamp);
}

Record Server::add_version_files(int world_id, const Files& files, NewVersion v) {
    const fs::path scratch = impl_->model.temp_dir();
    std::error_code ec;
    fs::create_directories(scratch, ec);
    throw_if(ec, "No se pudo crear", scratch);
    const fs::path zip = scratch / ("files_" + std::to_string(++impl_->upload_counter) + ".zip");
    try {
        local::ZipWriter writer(zip);
        for (const auto& [name, bytes] : files) {
            writer.begin_entry(name);
            writer.write(bytes.data(), bytes.size());
            writer.end_entry();
        }
        writer.finish();
        Record r = add_version_zip(world_id, zip, std::move(v));
        fs::remove(zip, ec);
        return r;
    } catch (...) {
        fs::remove(zip, ec);
        throw;
    }
}

std::vector<Record> Server::versions(int world_id) const {
    std::lock_guard lock(impl_->mu);
    const auto& w = known(impl_->model, world_id);
    return {w.versions.rbegin(), w.versions.rend()};
}

fs::path Server::archive_path(int world_id, const std::string& stamp) const {
    return impl_->model.archive_path(world_id, stamp);
}

void Server::start_session(const std::string& user_name, std::optional<std::string> started_at) {
    std::lock_guard lock(impl_->mu);
    impl_->prune_sessions(user_name);
    const std::int64_t now = impl_->now_seconds();
    impl_->model.sessions.push_back(
        {user_name, started_at ? *started_at : detail::iso_local(now), now});
}

void Server::end_session(const std::string& user_name) {
    std::lock_guard lock(impl_->mu);
    impl_->prune_sessions(user_name);
}

std::vector<Record> Server::sessions() const {
    std::lock_guard lock(impl_->mu);
    impl_->prune_sessions();
    std::vector<Record> out;
    for (const auto& s : impl_->model.sessions) {
        out.push_back({{"name", s.name}, {"started_at", s.started_at}});
    }
    return out;
}

void Server::set_client_release(ClientRelease release) {
    const fs::path target = impl_->model.client_path();
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    throw_if(ec, "No se pudo crear", target.parent_path());
    const fs::path tmp = target.string() + ".tmp";
    fs::copy_file(release.exe, tmp, fs::copy_options::overwrite_existing, ec);
    throw_if(ec, "No se pudo copiar", release.exe);
    const std::string digest = local::sha256_file(tmp, false);
    std::lock_guard lock(impl_->mu);
    fs::rename(tmp, target, ec);
    throw_if(ec, "No se pudo reemplazar", target);
    detail::Release r;
    r.version = std::move(release.version);
    r.changelog = std::move(release.changelog);
    r.path = std::move(release.path);
    r.sha256 = digest;
    r.info_override = std::move(release.info_override);
    impl_->model.release = std::move(r);
    impl_->model.save();
}

void Server::clear_client_release() {
    std::lock_guard lock(impl_->mu);
    impl_->model.release.reset();
    impl_->model.save();
}

}  // namespace brm::devserver
