#include "flow_env.h"

#include <chrono>

#include "support/temp_dir.h"
#include "sync/kept_archive.h"

namespace brm::test {

FlowEnv::FlowEnv() {
    cfg.set_worlds_dir((root / "worlds").string());
    cfg.set_backup_dir((root / "bkp").string());
    fs::create_directories(root / "worlds");
    server.add_user(TOKEN, USER);
}

void FlowEnv::write_world(const std::string& name, const Files& files) {
    for (const auto& [rel, bytes] : files)
        write_file(worlds() / name / rel, bytes);
}

void FlowEnv::write_legacy(const std::string& name, const std::string& db, const std::string& fwl) {
    write_file(worlds() / (name + ".db"), db);
    write_file(worlds() / (name + ".fwl"), fwl);
}

void FlowEnv::touch_world(const std::string& name, double seconds) {
    using namespace std::chrono;
    auto sys =
        system_clock::time_point(duration_cast<system_clock::duration>(duration<double>(seconds)));
    auto when = fs::file_time_type::clock::from_sys(sys);
    for (const auto& e : fs::recursive_directory_iterator(worlds() / name))
        if (e.is_regular_file())
            fs::last_write_time(e.path(), when);
}

std::int64_t FlowEnv::add_world(const std::string& name, const Files& files,
                                const std::string& stamp) {
    auto id = server.add_world(name);
    if (!files.empty())
        add_version(id, files, stamp);
    return id;
}

api::Record FlowEnv::add_version(std::int64_t id, const Files& files, const std::string& stamp,
                                 const std::string& uploaded_by) {
    devserver::NewVersion v;
    v.stamp = stamp;
    v.format = "folder";
    v.uploaded_by = uploaded_by;
    return as_record(server.add_version_files(static_cast<int>(id), files, v));
}

api::Record FlowEnv::listed(std::int64_t id) {
    return as_record(server.world(static_cast<int>(id)));
}

std::vector<std::string> FlowEnv::leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp)) {
        const auto name = e.path().filename().string();
        if (name != local::KEPT_FOLDER) {
            out.push_back(name);
            continue;
        }
        // The kept archives' locks stay by design (see KeptArchive); the archives count.
        for (const auto& kept : fs::directory_iterator(e.path()))
            if (kept.path().extension() != ".lock")
                out.push_back(name + "/" + kept.path().filename().string());
    }
    return out;
}

std::vector<devserver::RecordedRequest> FlowEnv::requests_to(const std::string& suffix,
                                                             const std::string& method) const {
    std::vector<devserver::RecordedRequest> out;
    for (auto& r : server.requests()) {
        bool path_ok = r.path.size() >= suffix.size() &&
                       r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0;
        if (path_ok && (method.empty() || r.method == method))
            out.push_back(r);
    }
    return out;
}

api::Record as_record(const devserver::Record& r) {
    return api::Record::parse(r.dump());
}

}  // namespace brm::test
