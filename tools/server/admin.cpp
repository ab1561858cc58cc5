#include "server/admin.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "core/config.h"
#include "core/errors.h"
#include "store/archive.h"
#include "store/content.h"

namespace brm::server_admin {

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

struct Command {
    const char* words;   // "usuario agregar"
    const char* params;  // "NOMBRE"
    const char* help;
    std::size_t min_args;  // after the words
    std::function<Outcome(devserver::Server&, const Args&)> run;
};

Outcome done(std::string out) {
    return {0, std::move(out)};
}

// 32 random bytes as hex: a token nobody guesses, shown once and stored only as its digest.
std::string new_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("No se pudo generar un token al azar.");
    static const char* hex = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token.push_back(hex[b >> 4]);
        token.push_back(hex[b & 15]);
    }
    return token;
}

// A new token for user `name` (a new user, or another PC of theirs), shown this once.
Outcome issue_token(devserver::Server& server, const std::string& name) {
    const std::string token = new_token();
    server.add_user(token, name);
    return done("Usuario " + name + ", token: " + token + "\n");
}

// The groups `name` belongs to, joined by ", ".
std::string groups_of(devserver::Server& server, const std::string& name) {
    std::string out;
    for (const auto& [group, members] : server.groups()) {
        if (std::find(members.begin(), members.end(), name) != members.end())
            out += (out.empty() ? "" : ", ") + group;
    }
    return out;
}

bool has_user(devserver::Server& server, const std::string& name) {
    const auto names = server.users();
    return std::find(names.begin(), names.end(), name) != names.end();
}

int world_id(const std::string& text) {
    std::size_t used = 0;
    int id = 0;
    try {
        id = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || id <= 0)
        throw std::invalid_argument("«" + text + "» no es el número de un mundo.");
    return id;
}

// "--grupo G" and "--para A,B" among the arguments after the command's own.
struct Sharing {
    std::optional<std::string> group;
    std::vector<std::string> visible_to;
};

// A group the operator names must be one of the server's: a mistyped name would otherwise
// be a mere label, and the world open to every user.
Sharing sharing_of(devserver::Server& server, const Args& args, std::size_t from) {
    Sharing s;
    for (std::size_t i = from; i < args.size(); ++i) {
        if (args[i] == "--grupo" && i + 1 < args.size()) {
            s.group = args[++i];
            if (!server.groups().contains(*s.group)) {
                throw std::invalid_argument("No existe el grupo «" + *s.group +
                                            "»: crealo con «grupo crear " + *s.group + "».");
            }
        } else if (args[i] == "--para" && i + 1 < args.size()) {
            std::stringstream list(args[++i]);
            for (std::string name; std::getline(list, name, ',');) {
                if (!name.empty())
                    s.visible_to.push_back(name);
            }
        } else {
            throw std::invalid_argument("No entiendo «" + args[i] + "».");
        }
    }
    return s;
}

// `grouped`: the world's group is one of the server's, so it limits who sees the world.
std::string world_line(const devserver::Record& w, bool grouped) {
    std::string line = std::to_string(w["id"].get<int>()) + "\t" + w["name"].get<std::string>();
    line += "\t" + (w["group"].is_string() ? w["group"].get<std::string>() : std::string("—"));
    std::string who;
    for (const auto& name : w["visible_to"])
        who += (who.empty() ? "" : ",") + name.get<std::string>();
    if (who.empty())
        who = w["group"].is_string() && grouped ? "solo el grupo" : "todos";
    line += "\t" + who;
    line += "\t" + (w["latest"].is_null() ? std::string("sin versiones")
                                          : w["latest"]["stamp"].get<std::string>());
    return line + "\n";
}

// A version from an archive, or packed from a world: a folder, or a legacy world named by its
// .db or .fwl file. Either way it is checked and fingerprinted like an upload.
devserver::Record load(devserver::Server& server, int id, const fs::path& source) {
    devserver::NewVersion v;
    v.uploaded_by = "admin";
    if (source.extension() == ".zip")
        return server.add_version_zip(id, source, v);
    const bool legacy = source.extension() == ".db" || source.extension() == ".fwl";
    config::Config cfg;
    cfg.set_worlds_dir(fs::absolute(source).parent_path().string());
    const std::string name = legacy ? source.stem().string() : source.filename().string();
    auto packed = local::snapshot(cfg, name);
    if (!packed)
        throw std::invalid_argument("No hay ningún mundo en «" + source.string() + "».");
    // The packed copy is ours to remove, whatever the store says of it.
    struct Removed {
        fs::path dir;
        ~Removed() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } removed{packed->dir};
    return server.add_version_zip(id, packed->zip, v);
}

const std::vector<Command>& table() {
    static const std::vector<Command> commands = {
        {"usuario agregar", "NOMBRE",
         "agrega un usuario, o reactiva uno desactivado, y muestra su token (una sola vez)", 1,
         [](devserver::Server& s, const Args& a) {
             if (has_user(s, a[0]))
                 return Outcome{1, "Ya existe el usuario «" + a[0] + "».\n"};
             // A disabled user comes back with the groups they had.
             Outcome o = issue_token(s, a[0]);
             if (const std::string groups = groups_of(s, a[0]); !groups.empty())
                 o.out += "Está en los grupos: " + groups + ".\n";
             return o;
         }},
        {"usuario lista", "", "los usuarios activos (no los desactivados)", 0,
         [](devserver::Server& s, const Args&) {
             std::string out;
             for (const auto& name : s.users())
                 out += name + "\n";
             return done(out);
         }},
        {"usuario desactivar", "NOMBRE",
         "revoca sus tokens y termina su sesión de juego; «usuario agregar» lo reactiva", 1,
         [](devserver::Server& s, const Args& a) {
             const auto n = s.disable_user(a[0]);
             if (!n)
                 return Outcome{1, "No existe el usuario «" + a[0] + "».\n"};
             return done("Desactivé a " + a[0] + " (" + std::to_string(*n) + " token(s)).\n");
         }},
        {"token emitir", "NOMBRE", "un token más para el usuario (otra PC), mostrado una vez", 1,
         [](devserver::Server& s, const Args& a) {
             if (!has_user(s, a[0]))
                 return Outcome{1, "No existe el usuario «" + a[0] + "».\n"};
             return issue_token(s, a[0]);
         }},
        {"token revocar", "NOMBRE", "revoca todos los tokens del usuario (sigue activo)", 1,
         [](devserver::Server& s, const Args& a) {
             const int n = s.revoke_tokens(a[0]);
             return done("Revoqué " + std::to_string(n) + " token(s) de " + a[0] + ".\n");
         }},
        {"grupo crear", "NOMBRE", "un grupo nuevo, sin miembros", 1,
         [](devserver::Server& s, const Args& a) {
             s.add_group(a[0]);
             return done("Grupo " + a[0] + "\n");
         }},
        {"grupo lista", "", "cada grupo con sus miembros", 0,
         [](devserver::Server& s, const Args&) {
             std::string out;
             for (const auto& [group, members] : s.groups()) {
                 std::string who;
                 for (const auto& m : members)
                     who += (who.empty() ? "" : ",") + m;
                 out += group + "\t" + (who.empty() ? std::string("—") : who) + "\n";
             }
             return done(out);
         }},
        {"grupo agregar", "GRUPO USUARIO",
         "el usuario ve los mundos del grupo y las sesiones de sus miembros", 2,
         [](devserver::Server& s, const Args& a) {
             if (!has_user(s, a[1]))
                 return Outcome{1, "No existe el usuario «" + a[1] + "».\n"};
             if (!s.add_to_group(a[0], a[1]))
                 return done(a[1] + " ya estaba en el grupo " + a[0] + ".\n");
             return done("Agregué a " + a[1] + " al grupo " + a[0] + ".\n");
         }},
        {"grupo quitar", "GRUPO USUARIO", "saca al usuario del grupo", 2,
         [](devserver::Server& s, const Args& a) {
             if (!s.remove_from_group(a[0], a[1]))
                 return Outcome{1, a[1] + " no está en el grupo " + a[0] + ".\n"};
             return done("Saqué a " + a[1] + " del grupo " + a[0] + ".\n");
         }},
        {"mundo crear", "NOMBRE [--grupo G] [--para U1,U2]",
         "un mundo nuevo, sin versiones, para el grupo G y los usuarios nombrados (sin ninguno: "
         "todos)",
         1,
         [](devserver::Server& s, const Args& a) {
             Sharing sh = sharing_of(s, a, 1);
             const int id = s.add_world(a[0], sh.group, sh.visible_to);
             return done("Mundo " + std::to_string(id) + ": " + a[0] + "\n");
         }},
        {"mundo lista", "", "id, nombre, grupo, quiénes lo ven y su última versión", 0,
         [](devserver::Server& s, const Args&) {
             const auto groups = s.groups();
             std::string out;
             for (const auto& w : s.worlds())
                 out += world_line(
                     w, w["group"].is_string() && groups.contains(w["group"].get<std::string>()));
             return done(out);
         }},
        {"mundo renombrar", "ID NOMBRE", "cambia el nombre del mundo", 2,
         [](devserver::Server& s, const Args& a) {
             s.rename_world(world_id(a[0]), a[1]);
             return done("Mundo " + a[0] + ": " + a[1] + "\n");
         }},
        {"mundo compartir", "ID [--grupo G] [--para U1,U2]",
         "quiénes lo ven: el grupo G y los usuarios nombrados (sin ninguno: todos)", 1,
         [](devserver::Server& s, const Args& a) {
             Sharing sh = sharing_of(s, a, 1);
             const int id = world_id(a[0]);
             s.share_world(id, sh.group, sh.visible_to);
             Outcome o;
             for (const auto& w : s.worlds()) {
                 if (w["id"] == id)
                     o.out = world_line(w, sh.group.has_value());
             }
             return o;
         }},
        {"mundo cargar", "ID CARPETA|MUNDO.db|ARCHIVO.zip",
         "una versión desde un mundo o un archivo, revisada como una subida", 2,
         [](devserver::Server& s, const Args& a) {
             const auto v = load(s, world_id(a[0]), a[1]);
             return done("Guardé la versión " + v["stamp"].get<std::string>() + " (" +
                         local::fmt_size(v["content_size"].get<std::uint64_t>()) + ").\n");
         }},
        {"cliente publicar", "VERSIÓN ARCHIVO", "el ejecutable que se ofrece a los clientes", 2,
         [](devserver::Server& s, const Args& a) {
             devserver::ClientRelease release;
             release.version = a[0];
             release.exe = a[1];
             s.set_client_release(release);
             return done("Publiqué el cliente " + a[0] + ".\n");
         }},
        {"verificar", "", "relee cada archivo guardado contra su SHA-256", 0,
         [](devserver::Server& s, const Args&) {
             const auto problems = s.verify();
             std::string out;
             for (const auto& p : problems)
                 out += p + "\n";
             if (!problems.empty())
                 return Outcome{1, out};
             return done("Todos los archivos coinciden con su SHA-256.\n");
         }},
    };
    return commands;
}

std::size_t word_count(const char* words) {
    return static_cast<std::size_t>(std::count(words, words + std::strlen(words), ' ')) + 1;
}

}  // namespace

Outcome run(devserver::Server& server, const Args& args) {
    for (const auto& c : table()) {
        const std::size_t n = word_count(c.words);
        std::string said;
        for (std::size_t i = 0; i < n && i < args.size(); ++i)
            said += (i ? " " : "") + args[i];
        if (said != c.words)
            continue;
        const Args rest(args.begin() + static_cast<std::ptrdiff_t>(n), args.end());
        if (rest.size() < c.min_args) {
            return {2, std::string("Uso: brasmere-server ") + c.words + " " + c.params + "\n"};
        }
        try {
            return c.run(server, rest);
        } catch (const std::exception& e) {
            return {1, std::string(e.what()) + "\n"};
        }
    }
    std::string said;
    for (const auto& a : args)
        said += (said.empty() ? "" : " ") + a;
    return {2, "No conozco el comando «" + said + "».\n"};
}

std::string commands_help() {
    std::string out;
    for (const auto& c : table()) {
        std::string head = std::string("  ") + c.words + (*c.params ? " " : "") + c.params;
        out += head + "\n      " + c.help + "\n";
    }
    return out;
}

}  // namespace brm::server_admin
