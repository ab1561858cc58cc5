// Sample data for the demo: two players in one group, worlds of both formats and a few versions
// each.

#include <fstream>
#include <ostream>
#include <random>

#include "core/config.h"
#include "core/errors.h"
#include "devserver/server_impl.h"
#include "store/archive.h"
#include "store/content.h"
#include "store/file_ops.h"

namespace brm::devserver {

namespace fs = std::filesystem;

namespace {

std::string random_token() {
    std::random_device rd;
    std::string token;
    const char* hex = "0123456789abcdef";
    for (int i = 0; i < 40; ++i)
        token.push_back(hex[rd() % 16]);
    return token;
}

// Bytes that look a little like a world file: compressible, different per seed.
std::string filler(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        out += "bloque " + std::to_string(gen() % 1000) + ";";
    }
    out.resize(size);
    return out;
}

void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Packs the world `name` as it now lies in `worlds` and stores it as a version.
void publish(Server& server, int world_id, const fs::path& worlds, const std::string& name,
             const std::string& uploader, std::int64_t when) {
    config::Config cfg;
    cfg.set_worlds_dir(path_text(worlds));
    auto snap = local::snapshot(cfg, name);
    NewVersion v;
    v.uploaded_by = uploader;
    v.stamp = local::stamp_of(when);
    server.add_version_zip(world_id, snap->zip, v);
    std::error_code ec;
    fs::remove_all(snap->dir, ec);
}

}  // namespace

void fill_demo(Server& server, std::ostream& out) {
    const std::string ana = random_token();
    const std::string bruno = random_token();
    server.add_user(ana, "Ana");
    server.add_user(bruno, "Bruno");
    out << "Usuario Ana, token: " << ana << "\n"
        << "Usuario Bruno, token: " << bruno << "\n";
    // Both in one group: they see its worlds and each other's play sessions.
    server.add_group("Vikingos del norte");
    server.add_to_group("Vikingos del norte", "Ana");
    server.add_to_group("Vikingos del norte", "Bruno");

    // Scratch worlds to pack the versions from, removed however the filling ends.
    const local::TempFolder folder("brm_demo_");
    const fs::path& worlds = folder.path();
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t day = 24 * 3600;

    const int brasmere = server.add_world("Brasmere", "Vikingos del norte");
    for (int i = 0; i < 3; ++i) {
        write(worlds / "Brasmere" / "Brasmere.db", filler(200000 + 5000 * i, 10 + i));
        write(worlds / "Brasmere" / "Brasmere.fwl", filler(60, 20));
        write(worlds / "Brasmere" / "mapas" / "ñandú.bin", filler(3000, 30 + i));
        publish(server, brasmere, worlds, "Brasmere", i % 2 ? "Bruno" : "Ana", now - (3 - i) * day);
    }

    const int viejo = server.add_world("Viejo");
    for (int i = 0; i < 2; ++i) {
        write(worlds / "Viejo.db", filler(80000 + 1000 * i, 40 + i));
        write(worlds / "Viejo.fwl", filler(50, 50));
        publish(server, viejo, worlds, "Viejo", "Bruno", now - (5 - i) * day);
    }

    server.add_world("Nuevo", "Vikingos del norte");

    const int secreto = server.add_world("Secreto", std::nullopt, {"Ana"});
    write(worlds / "Secreto" / "Secreto.db", filler(40000, 60));
    write(worlds / "Secreto" / "Secreto.fwl", filler(40, 61));
    publish(server, secreto, worlds, "Secreto", "Ana", now - 2 * day);
}

}  // namespace brm::devserver
