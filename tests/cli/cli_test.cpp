// `brasmere` as a child process against the reference server: the exit status of every kind of
// outcome and the shapes of the --json output, as one table; and a question answered on a
// terminal, with the progress line.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/child.h"
#include "cli/stand_in_game.h"
#include "core/worlds_lock.h"
#include "devserver/devserver.h"
#include "store/leftovers.h"
#include "support/temp_dir.h"

namespace brm::cli::test {
namespace {

namespace fs = std::filesystem;
using brm::test::read_file;
using brm::test::write_file;
using nlohmann::json;

// What a run left in the temporary folder `tmp`: its folders, and the kept archives apart (a cut
// download keeps what it fetched for the next try; their lock files stay by design).
struct TempLeft {
    std::vector<std::string> folders;
    std::size_t kept = 0;
};
TempLeft temp_left(const fs::path& tmp) {
    TempLeft out;
    for (const auto& e : fs::directory_iterator(tmp)) {
        if (e.path().filename() != local::KEPT_FOLDER) {
            out.folders.push_back(e.path().filename().string());
            continue;
        }
        for (const auto& k : fs::directory_iterator(e.path()))
            out.kept += k.path().extension() == ".zip";
    }
    return out;
}

constexpr const char* TOKEN = "tok-ana-7f3e9c";
constexpr const char* STAMP = "20240501_181500";
constexpr const char* OLD_STAMP = "20240401_100000";
const devserver::Files MIDGARD = {{"Midgard.db", "db-1"}, {"Midgard.fwl", "fwl-1"}};

fs::path made(const fs::path& p) {
    fs::create_directories(p);
    return p;
}

// A PC with the client configured for Ana, and a server with the world Midgard (one version)
// and the world Vacio (none).
struct Pc {
    brm::test::TempDir root;
    fs::path home = made(root / "home");
    fs::path worlds = made(root / "worlds");
    fs::path backups = made(root / "bkp");
    fs::path tmp = made(root / "tmp");
    devserver::Server server{devserver::Options{made(root / "srv")}};
    int midgard = 0;
    // The game's image name for this PC alone, and the stand-in game while it runs.
    std::string game_image = unique_game_image(++pcs);
    std::unique_ptr<StandInGame> game;
    static inline int pcs = 0;
    std::string input;  // the program's standard input
    // Changes to the program's environment besides those every run gets.
    std::map<std::string, std::optional<std::string>> env;
    // The worlds lock as another Brasmere of this PC would hold it, while the case runs.
    std::unique_ptr<config::WorldsLock> other_brasmere;

    Pc() {
        server.add_user(TOKEN, "Ana");
        server.add_user("tok-bruno", "Bruno");
        midgard = server.add_world("Midgard", "Norte");
        server.add_world("Vacio");
        add_version(MIDGARD, STAMP);
        configure(server.url());
        write_file(home / "token", TOKEN);
    }

    // A process under the game's image name, until the PC goes.
    void open_game() { game = std::make_unique<StandInGame>(root.path(), game_image); }

    void add_version(const devserver::Files& files, const std::string& stamp) {
        devserver::NewVersion v;
        v.stamp = stamp;
        v.format = "folder";
        v.uploaded_by = "Bruno";
        server.add_version_files(midgard, files, v);
    }
    void configure(const std::string& url) {
        write_file(home / "config.json", json{{"server_url", url},
                                              {"worlds_dir", worlds.string()},
                                              {"backup_dir", backups.string()}}
                                             .dump());
    }
    void write_world(const std::string& name, const devserver::Files& files) {
        for (const auto& [rel, bytes] : files)
            write_file(worlds / name / rel, bytes);
    }
    // This PC's record that Midgard came from the server's version STAMP.
    void record_synced() {
        write_file(home / "state.json",
                   json{{"worlds",
                         {{std::to_string(midgard),
                           {{"name", "Midgard"}, {"stamp", STAMP}, {"content_sha256", "viejo"}}}}}}
                       .dump());
    }
    void write_backup(const std::string& label, const std::string& db) {
        write_file(backups / ("Midgard_" + label) / "Midgard.db", db);
        write_file(backups / ("Midgard_" + label) / "Midgard.fwl", "fwl-b");
    }
    int requests(const std::string& method, const std::string& path_end) const {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.method == method && r.path.size() >= path_end.size() &&
                 r.path.compare(r.path.size() - path_end.size(), path_end.size(), path_end) == 0;
        return n;
    }

    ChildRun brasmere(const std::vector<std::string>& args, ChildOptions options = {}) {
        options.env["BRM_CLIENT_HOME"] = home.string();
        // Each system's name for the temporary folder (Windows reads TMP, then TEMP).
        for (const char* name : {"TMPDIR", "TMP", "TEMP"})
            options.env[name] = tmp.string();
        options.env["TZ"] = "UTC";
        options.env["no_proxy"] = "*";
        // No system keyring: the token comes from the file store of the application folder.
        options.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
        options.env["DISPLAY"] = std::nullopt;
        options.env["BRM_TEST_GAME_IMAGE"] = game_image;
        for (const auto& [name, value] : env)
            options.env[name] = value;
        return run_child(BRM_CLI_EXE, args, options);
    }
};

// The JSON document with every value replaced by its type's name, arrays by the shape of their
// first element, so that a table can hold expected shapes as short literals.
json shape(const json& doc) {
    switch (doc.type()) {
        case json::value_t::object: {
            json out = json::object();
            for (const auto& [k, v] : doc.items())
                out[k] = shape(v);
            return out;
        }
        case json::value_t::array:
            return doc.empty() ? json::array() : json::array({shape(doc[0])});
        case json::value_t::string: return "text";
        case json::value_t::boolean: return "bool";
        case json::value_t::null: return "null";
        case json::value_t::number_float: return "number";
        default: return "integer";
    }
}

const json VERSION_SHAPE = {{"stamp", "text"},           {"uploaded_by", "text"},
                            {"content_size", "integer"}, {"archive_size", "integer"},
                            {"content_sha256", "text"},  {"format", "text"}};

struct Case {
    std::string name;
    std::vector<std::string> args;  // "127.0.0.1:0" stands for the server's address
    std::function<void(Pc&)> setup;
    int status;
    std::function<void(Pc&, const ChildRun&)> check = {};
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"EstadoTabla",
         {"estado"},
         [](Pc& pc) {
             pc.write_world("Midgard", MIDGARD);
             pc.server.start_session("Bruno");
         },
         0,
         [](Pc&, const ChildRun& r) {
             EXPECT_NE(r.out.find("Ana · http://127.0.0.1:"), std::string::npos);
             EXPECT_NE(r.out.find("MUNDO"), std::string::npos);
             EXPECT_NE(r.out.find("Midgard   ·  Norte"), std::string::npos);
             EXPECT_NE(r.out.find("✔ Al día"), std::string::npos);
             EXPECT_NE(r.out.find("sin versiones"), std::string::npos);
             EXPECT_NE(r.out.find("Jugando ahora: Bruno"), std::string::npos);
         }},
#ifdef __linux__
        // No worlds folder set by hand: the game's own is found in a Linux home, here the
        // Windows build's under Proton in a second Steam library, written after the native one.
        {"EstadoEnLaCarpetaDeProton",
         {"estado"},
         [](Pc& pc) {
             write_file(pc.home / "config.json", json{{"server_url", pc.server.url()}}.dump());
             const fs::path linux_home = pc.root / "linux";
             const fs::path steam = linux_home / ".local/share/Steam";
             const fs::path library = pc.root / "SD card";
             write_file(steam / "steamapps/libraryfolders.vdf",
                        "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam.string() +
                            "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + library.string() +
                            "\"\n\t}\n}\n");
             const fs::path proton = library /
                                     "steamapps/compatdata/892970/pfx/drive_c/users/steamuser/"
                                     "AppData/LocalLow/IronGate/Valheim/worlds_local";
             const fs::path native = linux_home / ".config/unity3d/IronGate/Valheim/worlds_local";
             write_file(native / "Midgard.fwl", "viejo");
             write_file(native / "Midgard.db", "viejo");
             fs::last_write_time(native / "Midgard.fwl",
                                 fs::file_time_type::clock::now() - std::chrono::hours(48));
             fs::last_write_time(native / "Midgard.db",
                                 fs::file_time_type::clock::now() - std::chrono::hours(48));
             for (const auto& [rel, bytes] : MIDGARD)
                 write_file(proton / "Midgard" / rel, bytes);
             pc.env["HOME"] = linux_home.string();
             pc.env["XDG_CONFIG_HOME"] = std::nullopt;
         },
         0,
         [](Pc& pc, const ChildRun& r) {
             EXPECT_NE(r.out.find("✔ Al día"), std::string::npos) << r.out;
             const std::string log = read_file(pc.home / "client.log");
             EXPECT_NE(log.find("INFO brm: Carpeta de mundos: " +
                                (pc.root / "SD card/steamapps/compatdata/892970/pfx/drive_c/"
                                           "users/steamuser/AppData/LocalLow/IronGate/Valheim/"
                                           "worlds_local")
                                    .string() +
                                " (Valheim de Windows con Proton, biblioteca de Steam "),
                       std::string::npos)
                 << log;
         }},
#endif
        {"EstadoJson",
         {"--json", "estado"},
         [](Pc& pc) {
             pc.write_world("Midgard", MIDGARD);
             pc.server.start_session("Bruno");
         },
         0,
         [](Pc&, const ChildRun& r) {
             const json doc = json::parse(r.out);
             const json synced_world = {{"id", "integer"},
                                        {"name", "text"},
                                        {"group", "text"},
                                        {"status", "text"},
                                        {"label", "text"},
                                        {"local",
                                         {{"modified", "text"},
                                          {"mtime", "number"},
                                          {"content_size", "integer"},
                                          {"content_sha256", "text"},
                                          {"format", "text"}}},
                                        {"latest", VERSION_SHAPE}};
             EXPECT_EQ(shape(doc), (json{{"user", "text"},
                                         {"server", "text"},
                                         {"worlds", {synced_world}},
                                         {"sessions", {{{"name", "text"}, {"started_at", "text"}}}},
                                         {"client_update", "null"}}));
             ASSERT_EQ(doc["worlds"].size(), 2u);
             EXPECT_EQ(doc["worlds"][0]["status"], "synced");
             EXPECT_EQ(doc["worlds"][1]["status"], "server_empty");
             EXPECT_EQ(shape(doc["worlds"][1]["local"]), "null");
             EXPECT_EQ(shape(doc["worlds"][1]["group"]), "null");
         }},
        {"EstadoSinConfigurar",
         {"estado"},
         [](Pc& pc) { fs::remove(pc.home / "token"); },
         3,
         [](Pc&, const ChildRun& r) {
             EXPECT_NE(r.err.find("Falta configurar"), std::string::npos);
         }},
        {"EstadoTokenRechazado",
         {"estado", "--json"},
         [](Pc& pc) { write_file(pc.home / "token", "tok-de-nadie"); },
         5,
         [](Pc&, const ChildRun& r) { EXPECT_EQ(r.out, ""); }},
        {"EstadoSinServidor", {"estado"}, [](Pc& pc) { pc.server.stop(); }, 4},
        {"EstadoServidorFalla",
         {"estado"},
         [](Pc& pc) {
             pc.server.faults().add("GET", "/api/v1/worlds",
                                    devserver::Fault::answer_json(500, {{"detail", "roto"}}));
         },
         6,
         [](Pc&, const ChildRun& r) {
             EXPECT_NE(r.err.find("El servidor respondió 500: roto"), std::string::npos);
         }},
        {"SubirMundoDesconocido", {"subir", "Nadie"}, {}, 7},
        {"SubirSinCopiaEnLaPc",
         {"subir", "Midgard"},
         {},
         7,
         [](Pc& pc, const ChildRun& r) {
             EXPECT_NE(r.err.find("No encuentro el mundo"), std::string::npos);
             EXPECT_EQ(pc.requests("POST", "/precheck"), 0);
         }},
        {"SubirSinVersionEnElServidor",
         {"subir", "Vacio"},
         [](Pc& pc) { pc.write_world("Vacio", MIDGARD); },
         7},
        {"SubirConAdvertenciaSinTerminal",
         {"subir", "Midgard"},
         [](Pc& pc) {
             pc.write_world("Midgard", {{"Midgard.db", "mío"}, {"Midgard.fwl", "f"}});
         },
         10,
         [](Pc& pc, const ChildRun& r) {
             EXPECT_NE(r.err.find("«Antes de subir Midgard»"), std::string::npos);
             EXPECT_EQ(pc.requests("POST", "/upload"), 0);
         }},
        {"SubirConAdvertenciaYSi",
         {"subir", "--si", "Midgard"},
         [](Pc& pc) {
             pc.write_world("Midgard", {{"Midgard.db", "mío"}, {"Midgard.fwl", "f"}});
         },
         9,
         [](Pc& pc, const ChildRun&) { EXPECT_EQ(pc.requests("POST", "/upload"), 0); }},
        {"SubirUnaVersionNueva",
         {"subir", "midgard"},
         [](Pc& pc) {
             pc.record_synced();
             pc.write_world("Midgard", {{"Midgard.db", "db-2"}, {"Midgard.fwl", "fwl-1"}});
         },
         0,
         [](Pc& pc, const ChildRun& r) {
             EXPECT_EQ(r.out, "«Midgard» ya está en el servidor.\n");
             EXPECT_EQ(pc.server.versions(pc.midgard).size(), 2u);
         }},
        {"BajarLoQueFalta",
         {"bajar", "Midgard"},
         {},
         0,
         [](Pc& pc, const ChildRun& r) {
             EXPECT_EQ(r.out, std::string("«Midgard» quedó en la versión ") + STAMP + ".\n");
             EXPECT_EQ(read_file(pc.worlds / "Midgard" / "Midgard.db"), "db-1");
         }},
        {"BajarAlDia",
         {"bajar", "Midgard"},
         [](Pc& pc) { pc.write_world("Midgard", MIDGARD); },
         0,
         [](Pc& pc, const ChildRun& r) {
             EXPECT_EQ(r.out, "Ya tenés la última versión de «Midgard».\n");
             EXPECT_EQ(pc.requests("GET", "/archive"), 0);
         }},
        {"BajarConCambiosSinTerminal",
         {"bajar", "Midgard"},
         [](Pc& pc) {
             pc.write_world("Midgard", {{"Midgard.db", "mío"}});
         },
         10,
         [](Pc&, const ChildRun& r) {
             EXPECT_NE(r.err.find("«Tu copia tiene cambios»"), std::string::npos);
             EXPECT_NE(r.err.find("Con --si se contesta «Cancelar»"), std::string::npos);
         }},
        {"BajarConCambiosYSi",
         {"bajar", "Midgard", "--si"},
         [](Pc& pc) {
             pc.write_world("Midgard", {{"Midgard.db", "mío"}});
         },
         9,
         [](Pc& pc, const ChildRun&) {
             EXPECT_EQ(read_file(pc.worlds / "Midgard" / "Midgard.db"), "mío");
             EXPECT_EQ(pc.requests("GET", "/archive"), 0);
         }},
        {"BajarConCambiosYReemplazar",
         {"bajar", "Midgard", "--si", "--reemplazar"},
         [](Pc& pc) {
             pc.write_world("Midgard", {{"Midgard.db", "mío"}});
         },
         0,
         [](Pc& pc, const ChildRun& r) {
             EXPECT_NE(r.err.find("→ Bajar igual (--reemplazar)"), std::string::npos) << r.err;
             EXPECT_EQ(read_file(pc.worlds / "Midgard" / "Midgard.db"), "db-1");
             bool saved = false;
             for (const auto& e : fs::directory_iterator(pc.backups))
                 saved |= fs::exists(e.path() / "Midgard.db") &&
                          read_file(e.path() / "Midgard.db") == "mío";
             EXPECT_TRUE(saved) << "tu copia pasó a los backups";
         }},
        {"SubirConAdvertenciaYReemplazar",
         {"subir", "--si", "--reemplazar", "Midgard"},
         [](Pc& pc) {
             pc.write_world("Midgard", {{"Midgard.db", "mío"}, {"Midgard.fwl", "f"}});
         },
         0,
         [](Pc& pc, const ChildRun& r) {
             EXPECT_NE(r.err.find("→ Subir igual (--reemplazar)"), std::string::npos) << r.err;
             EXPECT_EQ(pc.requests("POST", "/upload"), 1);
             EXPECT_EQ(pc.server.versions(pc.midgard).size(), 2u);
         }},
        {"UsoReemplazarSinSi", {"bajar", "--reemplazar", "Midgard"}, {}, 2},
        {"UsoReemplazarDondeNoVa",
         {"restaurar", "--si", "--reemplazar", "Midgard", OLD_STAMP},
         {},
         2},
        {"BajarDanado",
         {"bajar", "Midgard"},
         [](Pc& pc) {
             pc.server.faults().add("GET", "/api/v1/worlds/*/versions/*/archive",
                                    devserver::Fault::corrupted());
         },
         4,
         [](Pc& pc, const ChildRun& r) {
             EXPECT_NE(r.err.find("llegó dañada"), std::string::npos);
             EXPECT_FALSE(fs::exists(pc.worlds / "Midgard"));
             const TempLeft left = temp_left(pc.tmp);
             EXPECT_TRUE(left.folders.empty());
             EXPECT_EQ(left.kept, 0u) << "a damaged archive is not kept";
         }},
        {"BajarSinVersiones", {"bajar", "Vacio"}, {}, 7},
        {"BajarConElJuegoAbierto",
         {"bajar", "Midgard"},
         [](Pc& pc) { pc.open_game(); },
         8,
         [](Pc& pc, const ChildRun& r) {
             EXPECT_NE(r.err.find("Valheim está abierto"), std::string::npos);
             EXPECT_FALSE(fs::exists(pc.worlds / "Midgard"));
         }},
        {"BajarConClienteViejo",
         {"bajar", "Midgard"},
         [](Pc& pc) {
             write_file(pc.root / "nuevo.exe", "MZ");
             devserver::ClientRelease release;
             release.version = "9.9.9";
             release.exe = pc.root / "nuevo.exe";
             pc.server.set_client_release(release);
         },
         11,
         [](Pc& pc, const ChildRun& r) {
             EXPECT_NE(r.err.find("9.9.9"), std::string::npos);
             EXPECT_EQ(pc.requests("GET", "/archive"), 0);
         }},
        {"BackupsJson",
         {"backups", "Midgard", "--json"},
         [](Pc& pc) { pc.write_backup("20240101_120000", "db-b"); },
         0,
         [](Pc&, const ChildRun& r) {
             const json doc = json::parse(r.out);
             EXPECT_EQ(shape(doc), (json{{"world", "text"},
                                         {"backups",
                                          {{{"label", "text"},
                                            {"date", "text"},
                                            {"size", "integer"},
                                            {"format", "text"},
                                            {"file", "text"},
                                            {"pinned", "bool"}}}}}));
             EXPECT_EQ(doc["backups"][0]["label"], "20240101_120000");
             EXPECT_EQ(doc["backups"][0]["date"], "01/01/2024 12:00:00");
             EXPECT_EQ(doc["backups"][0]["pinned"], false);
         }},
        {"BackupsFijadosTablaYJson",
         {"backups", "Midgard"},
         [](Pc& pc) {
             pc.write_backup("20240101_120000", "db-b");
             pc.write_backup("20240201_120000", "db-c");
             write_file(pc.backups / "Midgard_20240101_120000.pin", "");
         },
         0,
         [](Pc& pc, const ChildRun& r) {
             EXPECT_NE(r.out.find("CONSERVAR"), std::string::npos) << r.out;
             EXPECT_NE(r.out.find("20240101_120000  siempre"), std::string::npos) << r.out;
             EXPECT_NE(r.out.find("20240201_120000  —"), std::string::npos) << r.out;
             const ChildRun j = pc.brasmere({"backups", "--json", "Midgard"});
             const json doc = json::parse(j.out);
             ASSERT_EQ(doc["backups"].size(), 2u);
             EXPECT_EQ(doc["backups"][0]["pinned"], false);
             EXPECT_EQ(doc["backups"][1]["pinned"], true);
         }},
        {"FijarYSoltar",
         {"fijar", "Midgard", "20240101_120000"},
         [](Pc& pc) { pc.write_backup("20240101_120000", "db-b"); },
         0,
         [](Pc& pc, const ChildRun& r) {
             const fs::path pin = pc.backups / "Midgard_20240101_120000.pin";
             EXPECT_TRUE(fs::exists(pin));
             EXPECT_NE(r.out.find("se conserva siempre"), std::string::npos) << r.out;
             EXPECT_EQ(pc.brasmere({"fijar", "Midgard", "20240101_120000"}).status, 0);
             EXPECT_TRUE(fs::exists(pin));
             const ChildRun off = pc.brasmere({"soltar", "Midgard", "20240101_120000"});
             EXPECT_EQ(off.status, 0) << off.err;
             EXPECT_FALSE(fs::exists(pin));
             EXPECT_TRUE(fs::exists(pc.backups / "Midgard_20240101_120000"));
         }},
        {"FijarBackupDesconocido",
         {"fijar", "Midgard", "20240101_120000"},
         {},
         7,
         [](Pc&, const ChildRun& r) {
             EXPECT_NE(r.err.find("No hay un backup «20240101_120000»"), std::string::npos);
         }},
        {"UsoFijarSinEtiqueta", {"fijar", "Midgard"}, {}, 2},
        {"BackupsMundoQueNoExiste",
         {"backups", "NoExiste"},
         {},
         7,
         [](Pc&, const ChildRun& r) {
             EXPECT_NE(r.err.find("El servidor no tiene un mundo «NoExiste»"), std::string::npos)
                 << r.err;
             EXPECT_EQ(r.out, "");
         }},
        {"BackupsMundoDesconocidoSinServidor",
         {"backups", "NoExiste"},
         [](Pc& pc) { pc.server.stop(); },
         7,
         [](Pc&, const ChildRun& r) {
             EXPECT_NE(r.err.find("no pude preguntarle al servidor"), std::string::npos) << r.err;
             EXPECT_NE(r.err.find("el servidor no acepta conexiones"), std::string::npos) << r.err;
         }},
        {"BackupsSinServidorNiBackups",
         {"backups", "Midgard"},
         [](Pc& pc) {
             pc.record_synced();  // this PC knows the world: no server needed
             pc.server.stop();
         },
         0,
         [](Pc&, const ChildRun& r) {
             EXPECT_EQ(r.out, "No hay backups de «Midgard» todavía.\n");
         }},
        {"BackupsDelServidorJson",
         {"backups", "--servidor", "--json", "Midgard"},
         [](Pc& pc) {
             pc.add_version({{"Midgard.db", "db-2"}}, "20240601_090000");
         },
         0,
         [](Pc&, const ChildRun& r) {
             const json doc = json::parse(r.out);
             EXPECT_EQ(shape(doc), (json{{"world", "text"},
                                         {"versions",
                                          {{{"stamp", "text"},
                                            {"date", "text"},
                                            {"uploaded_by", "text"},
                                            {"content_size", "integer"},
                                            {"latest", "bool"}}}}}));
             ASSERT_EQ(doc["versions"].size(), 2u);
             EXPECT_EQ(doc["versions"][0]["stamp"], "20240601_090000");
             EXPECT_EQ(doc["versions"][0]["latest"], true);
             EXPECT_EQ(doc["versions"][1]["latest"], false);
         }},
        {"RestaurarBackup",
         {"restaurar", "Midgard", "20240101_120000"},
         [](Pc& pc) {
             pc.write_world("Midgard", MIDGARD);
             pc.write_backup("20240101_120000", "db-b");
         },
         0,
         [](Pc& pc, const ChildRun& r) {
             EXPECT_EQ(r.out, "«Midgard» quedó en la versión elegida.\n");
             EXPECT_EQ(read_file(pc.worlds / "Midgard" / "Midgard.db"), "db-b");
         }},
        {"RestaurarBackupSinServidor",
         {"restaurar", "midgard", "20240101_120000"},
         [](Pc& pc) {
             pc.record_synced();
             pc.write_world("Midgard", MIDGARD);
             pc.write_backup("20240101_120000", "db-b");
             pc.server.stop();
         },
         0,
         [](Pc& pc, const ChildRun& r) {
             EXPECT_NE(r.err.find("Sin conexión"), std::string::npos);
             EXPECT_EQ(read_file(pc.worlds / "Midgard" / "Midgard.db"), "db-b");
             const json state = json::parse(read_file(pc.home / "state.json"));
             EXPECT_EQ(state["worlds"][std::to_string(pc.midgard)]["stamp"], "20240101_120000");
         }},
        {"RestaurarSinServidorNiRegistro",
         {"restaurar", "Midgard", "20240101_120000"},
         [](Pc& pc) {
             pc.write_backup("20240101_120000", "db-b");
             pc.server.stop();
         },
         4},
        {"RestaurarBackupDesconocido", {"restaurar", "Midgard", "20240101_120000"}, {}, 7},
        {"RestaurarVersionDelServidor",
         {"restaurar", "--servidor", "Midgard", OLD_STAMP},
         [](Pc& pc) {
             pc.add_version({{"Midgard.db", "db-0"}, {"Midgard.fwl", "fwl-0"}}, OLD_STAMP);
         },
         0,
         [](Pc& pc, const ChildRun&) {
             EXPECT_EQ(read_file(pc.worlds / "Midgard" / "Midgard.db"), "db-0");
             bool restore = false;
             for (const auto& q : pc.server.requests())
                 restore |= q.param("purpose") == std::optional<std::string>("restore");
             EXPECT_TRUE(restore);
         }},
        {"RestaurarVersionDesconocida", {"restaurar", "--servidor", "Midgard", OLD_STAMP}, {}, 7},
        {"ConfigurarGuardaTrasProbar",
         {"configurar", "127.0.0.1:0"},
         [](Pc& pc) {
             fs::remove(pc.home / "token");
             fs::remove(pc.home / "config.json");
             pc.input = std::string(TOKEN) + "\n";
         },
         0,
         [](Pc& pc, const ChildRun& r) {
             EXPECT_EQ(r.out, "Hola, Ana. Quedó todo listo.\n");
             EXPECT_EQ(read_file(pc.home / "token"), TOKEN);
             // No system keyring answers here: the terminal is told where the token went.
             EXPECT_NE(r.err.find("el token quedó en el archivo «" + (pc.home / "token").string()),
                       std::string::npos)
                 << r.err;
             EXPECT_EQ(json::parse(read_file(pc.home / "config.json"))["server_url"],
                       pc.server.url());
         }},
        {"ConfigurarTokenRechazadoNoGuarda",
         {"configurar", "--si", "127.0.0.1:0"},
         [](Pc& pc) {
             fs::remove(pc.home / "token");
             fs::remove(pc.home / "config.json");
             pc.input = "tok-de-nadie\n";
         },
         5,
         [](Pc& pc, const ChildRun& r) {
             EXPECT_NE(r.err.find("No pude conectar"), std::string::npos);
             EXPECT_FALSE(fs::exists(pc.home / "token"));
             EXPECT_FALSE(fs::exists(pc.home / "config.json"));
         }},
        {"ConfigurarSinTerminalTokenRechazado",
         {"configurar", "127.0.0.1:0"},
         [](Pc& pc) {
             fs::remove(pc.home / "token");
             fs::remove(pc.home / "config.json");
             pc.input = "tok-de-nadie\n";
         },
         5,
         [](Pc& pc, const ChildRun& r) {
             EXPECT_NE(r.err.find("El servidor rechazó tu token"), std::string::npos) << r.err;
             EXPECT_FALSE(fs::exists(pc.home / "config.json"));
         }},
        {"ConfigurarSinTerminalSinServidor",
         {"configurar", "127.0.0.1:0"},
         [](Pc& pc) {
             fs::remove(pc.home / "config.json");
             pc.input = std::string(TOKEN) + "\n";
             pc.server.stop();
         },
         4,
         [](Pc& pc, const ChildRun& r) {
             EXPECT_NE(r.err.find("No se pudo conectar con el servidor"), std::string::npos)
                 << r.err;
             EXPECT_NE(r.err.find("el servidor no acepta conexiones"), std::string::npos);
             EXPECT_FALSE(fs::exists(pc.home / "config.json"));
         }},
        {"ConfigurarSinToken", {"configurar", "127.0.0.1:0"}, {}, 2},
        {"Version",
         {"--version"},
         {},
         0,
         [](Pc&, const ChildRun& r) { EXPECT_EQ(r.out, "brasmere 1.5.0\n"); }},
        {"OpcionConIgual",
         {"--esperar=0", "bajar", "Midgard"},
         [](Pc& pc) {
             pc.other_brasmere = std::make_unique<config::WorldsLock>(pc.home);
             ASSERT_TRUE(pc.other_brasmere->try_acquire());
         },
         13},
        {"UsoValorEnUnaOpcionSinValor", {"estado", "--json=sí"}, {}, 2},
        {"UsoEsperarConIgualVacio", {"estado", "--esperar="}, {}, 2},
        {"UsoSinComando", {}, {}, 2},
        {"UsoComandoDesconocido", {"jugar"}, {}, 2},
        {"UsoFaltaElNombre", {"subir"}, {}, 2},
        {"UsoSobraUnNombre", {"estado", "Midgard"}, {}, 2},
        {"UsoJsonDondeNoVa", {"bajar", "--json", "Midgard"}, {}, 2},
        {"MundosOcupados",
         {"--esperar", "0", "bajar", "Midgard"},
         [](Pc& pc) {
             pc.other_brasmere = std::make_unique<config::WorldsLock>(pc.home);
             ASSERT_TRUE(pc.other_brasmere->try_acquire());
         },
         13,
         [](Pc& pc, const ChildRun& r) {
             EXPECT_NE(r.err.find("espero a que termine"), std::string::npos);
             EXPECT_FALSE(fs::exists(pc.worlds / "Midgard.db")) << "no bajó nada";
         }},
        // What only reads goes on beside a play session; the adoption's write waits for later.
        {"EstadoDuranteUnaPartida",
         {"--esperar", "0", "estado"},
         [](Pc& pc) {
             pc.write_world("Midgard", MIDGARD);
             pc.other_brasmere = std::make_unique<config::WorldsLock>(pc.home);
             ASSERT_TRUE(pc.other_brasmere->try_acquire());
         },
         0,
         [](Pc& pc, const ChildRun& r) {
             EXPECT_NE(r.out.find("✔ Al día"), std::string::npos) << r.out;
             EXPECT_FALSE(fs::exists(pc.home / "state.json")) << "escribió durante la partida";
         }},
        {"BackupsDuranteUnaPartida",
         {"--esperar", "0", "backups", "Midgard", "--json"},
         [](Pc& pc) {
             pc.write_backup("20240101_120000", "db-b");
             pc.other_brasmere = std::make_unique<config::WorldsLock>(pc.home);
             ASSERT_TRUE(pc.other_brasmere->try_acquire());
         },
         0,
         [](Pc&, const ChildRun& r) {
             EXPECT_EQ(json::parse(r.out)["backups"][0]["label"], "20240101_120000");
         }},
        {"UsoEsperarSinSegundos", {"estado", "--esperar", "mucho"}, {}, 2},
        {"UsoOpcionDesconocida", {"estado", "--todo"}, {}, 2},
        {"UsoNombreInvalido", {"backups", "../Midgard"}, {}, 2},
        {"Ayuda",
         {"--help"},
         {},
         0,
         [](Pc&, const ChildRun& r) {
             EXPECT_NE(r.out.find("códigos de salida"), std::string::npos);
             EXPECT_NE(r.out.find("  11  hay que actualizar el cliente"), std::string::npos);
             EXPECT_NE(r.out.find("  130  un segundo Ctrl-C (o uno mientras esperaba)"),
                       std::string::npos);
             EXPECT_NE(r.out.find("--reemplazar"), std::string::npos);
             EXPECT_NE(r.out.find("fijar NOMBRE ETIQUETA"), std::string::npos);
         }},
    };
    return all;
}

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, ExitStatusAndOutput) {
    const Case& c = GetParam();
    Pc pc;
    if (c.setup)
        c.setup(pc);
    std::vector<std::string> args = c.args;
    ChildOptions options;
    for (auto& a : args) {
        if (a == "127.0.0.1:0")
            a = pc.server.url().substr(std::string("http://").size());
    }
    options.input = pc.input;
    const ChildRun r = pc.brasmere(args, options);
    EXPECT_EQ(r.status, c.status) << "salida:\n" << r.out << "\nerrores:\n" << r.err;
    if (c.check)
        c.check(pc, r);
    // Nothing the program prints or logs shows the token.
    EXPECT_EQ(r.out.find(TOKEN), std::string::npos);
    EXPECT_EQ(r.err.find(TOKEN), std::string::npos);
    EXPECT_EQ(read_file(pc.home / "client.log").find(TOKEN), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Brasmere, CommandLine, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// The archive of Midgard's version, sent slowly: about two seconds.
void slow_archive(Pc& pc) {
    pc.server.faults().add("GET", "/api/v1/worlds/*/versions/*/archive",
                           devserver::Fault::throttled(8, std::chrono::milliseconds(40)).always());
}

TEST(CommandLineTerminal, ALongTransferShowsItsFiguresOnTheProgressLine) {
    Pc pc;
    slow_archive(pc);
    ChildOptions typed;
    typed.terminal = true;
    const ChildRun r = pc.brasmere({"bajar", "Midgard"}, typed);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(" % · "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" B de "), std::string::npos) << r.err;
}

TEST(CommandLineInterrupt, CtrlCStopsATransferAndChangesNothing) {
    Pc pc;
    slow_archive(pc);
    ChildOptions options;
    options.interrupt_after = std::chrono::milliseconds(1000);
    const ChildRun r = pc.brasmere({"bajar", "Midgard"}, options);
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_NE(r.err.find("Cancelado"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Deteniendo… (otro Ctrl-C corta en el acto)"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(pc.worlds / "Midgard"));
    EXPECT_FALSE(fs::exists(pc.home / "state.json"));
    const TempLeft left = temp_left(pc.tmp);
    EXPECT_TRUE(left.folders.empty());
    EXPECT_LE(left.kept, 1u) << "what arrived may be kept for the next try";
}

// Where nothing could stop cleanly (a question waiting on the terminal), Ctrl-C ends the
// program at once with 130, as a second Ctrl-C does during a transfer.
TEST(CommandLineInterrupt, CtrlCAtAQuestionEndsAtOnceWith130) {
    Pc pc;
    pc.write_world("Midgard", {{"Midgard.db", "mío"}});
    ChildOptions typed;
    typed.terminal = true;
    typed.interrupt_on = "Elegí 1-2";
    const ChildRun r = pc.brasmere({"bajar", "Midgard"}, typed);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(read_file(pc.worlds / "Midgard" / "Midgard.db"), "mío");
    EXPECT_EQ(pc.requests("GET", "/archive"), 0);
}

TEST(CommandLineShipped, TheProgramItselfRunsAndPrintsItsHelp) {
    const ChildRun r = run_child(BRM_SHIPPED_EXE, {"--help"}, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("uso: brasmere", 0), 0u) << r.out;
}

TEST(CommandLineTerminal, AQuestionIsAnsweredOnTheTerminalAndTheStepsShowOnOneLine) {
    Pc pc;
    pc.write_world("Midgard", {{"Midgard.db", "mío"}});
    ChildOptions typed;
    typed.terminal = true;
    typed.input = "3\n1\n";  // one answer that fits no option, then "Bajar igual"
    const ChildRun r = pc.brasmere({"bajar", "Midgard"}, typed);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Tu copia tiene cambios"), std::string::npos);
    EXPECT_NE(r.err.find("Elegí 1-2 [Enter: Cancelar]: "), std::string::npos);
    EXPECT_NE(r.err.find("\r\033[KBajando Midgard " + std::string(STAMP) + " ("),
              std::string::npos);
    EXPECT_EQ(read_file(pc.worlds / "Midgard" / "Midgard.db"), "db-1");
    EXPECT_EQ(r.out.rfind("«Midgard» quedó en la versión", 0), 0u) << r.out;
}

}  // namespace
}  // namespace brm::cli::test
