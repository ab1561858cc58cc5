#include "core/config.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/json_file.h"
#include "core/log.h"

namespace brm::config {
namespace {

using Json = nlohmann::ordered_json;

// The keys of a file whose value could not be taken, each with what it should have held.
using SetAside = std::vector<std::pair<std::string, const char*>>;

void take_text(const Json& data, const char* key, std::string& field, SetAside& bad) {
    auto it = data.find(key);
    if (it == data.end())
        return;
    if (it->is_string())
        field = it->get<std::string>();
    else
        bad.emplace_back(key, "un texto");
}

// Any integer that fits an int keeps its meaning (0 or less: never delete); anything else,
// a number beyond int included, is no count the player could have meant.
void take_count(const Json& data, const char* key, int& field, SetAside& bad) {
    auto it = data.find(key);
    if (it == data.end())
        return;
    constexpr auto lo = std::numeric_limits<int>::min();
    constexpr auto hi = std::numeric_limits<int>::max();
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::uint64_t{hi}) {
        field = static_cast<int>(it->get<std::uint64_t>());
    } else if (it->is_number_integer() && !it->is_number_unsigned() &&
               it->get<std::int64_t>() >= lo && it->get<std::int64_t>() <= hi) {
        field = static_cast<int>(it->get<std::int64_t>());
    } else {
        bad.emplace_back(key, "un número entero entre -2147483648 y 2147483647");
    }
}

void take_bool(const Json& data, const char* key, bool& field, SetAside& bad) {
    auto it = data.find(key);
    if (it == data.end())
        return;
    if (it->is_boolean())
        field = it->get<bool>();
    else
        bad.emplace_back(key, "true o false");
}

bool has_text(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](unsigned char c) {
        return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v');
    });
}

// Puts the token into the store; every failure leaves as FsError, as a failed file write.
void store_token(CredentialStore& store, const std::string& token) {
    try {
        if (token.empty())
            store.remove();
        else
            store.write(token);
    } catch (const FsError&) {
        throw;
    } catch (const std::exception& e) {
        std::throw_with_nested(FsError(
            std::string("No se pudo guardar el token en el almacén de credenciales. ") + e.what()));
    }
}

// VALHEIM_DATA, the default of both folders. Where the choice among the game's folders needed
// reasons (outside Windows), they go into the log once, when a default is first used: by then
// start-up has opened the log, and a player with folders set by hand never reads about it.
const std::filesystem::path& default_game_data() {
    const Locations& where = locations();
    static std::once_flag logged;
    if (!where.valheim_data_reason.empty())
        std::call_once(logged,
                       [&where] { log::get("brm")->info("{}", where.valheim_data_reason); });
    return where.valheim_data;
}

}  // namespace

Config::Config(std::shared_ptr<CredentialStore> store, std::filesystem::path path)
    : store_(std::move(store)), path_(std::move(path)) {}

Config::Config(const Config& other)
    : store_(other.store_), path_(other.path_), fields_(other.snapshot()) {
    std::lock_guard lock(other.mutex_);
    unreadable_ = other.unreadable_;
}

// Read through the copy constructor, under the other's lock alone: holding both locks at once
// could deadlock two threads that assign two settings to each other.
Config& Config::operator=(const Config& other) {
    if (this == &other)
        return *this;
    Config copy(other);
    std::lock_guard lock(mutex_);
    store_ = std::move(copy.store_);
    path_ = std::move(copy.path_);
    fields_ = std::move(copy.fields_);
    unreadable_ = copy.unreadable_;
    return *this;
}

Config Config::load(std::shared_ptr<CredentialStore> store, const std::filesystem::path& path) {
    Config cfg(store, path);
    Fields& f = cfg.fields_;
    const JsonRead read = _read_json_file(path);
    const auto& data = read.data;
    // A top level of another shape is read like an unreadable file, and kept like one.
    cfg.unreadable_ = read.present && !(data && data->is_object());
    if (data && data->is_object()) {
        SetAside bad;
        take_text(*data, "server_url", f.server_url, bad);
        take_text(*data, "token", f.token, bad);
        take_text(*data, "valheim_path", f.valheim_path, bad);
        take_text(*data, "worlds_dir", f.worlds_dir, bad);
        take_text(*data, "backup_dir", f.backup_dir, bad);
        take_count(*data, "keep_local_backups", f.keep_local_backups, bad);
        take_bool(*data, "tray_icon", f.tray_icon, bad);
        take_bool(*data, "notify_sessions", f.notify_sessions, bad);
        take_bool(*data, "notify_client_update", f.notify_client_update, bad);
        take_bool(*data, "taskbar_attention", f.taskbar_attention, bad);
        // A value the client cannot take would be replaced by its default at the next save:
        // the file counts as damaged, so that save keeps it aside first.
        for (const auto& [key, wanted] : bad) {
            log::get("brm")->warn(
                "En «{}» el valor de «{}» no es válido (se esperaba {}); se deja aparte y se usa "
                "el valor por defecto.",
                path_text(path), key, wanted);
        }
        cfg.unreadable_ = !bad.empty();
    }
    if (store) {
        try {
            if (auto token = store->read())
                f.token = *token;
        } catch (const std::exception& e) {
            // The settings dialog will ask for the token; the reason helps whoever reads the log.
            log::get("brm")->warn("No se pudo leer el token del almacén de credenciales: {}",
                                  e.what());
        } catch (...) {
            log::get("brm")->warn("No se pudo leer el token del almacén de credenciales.");
        }
    }
    return cfg;
}

Config Config::load(std::shared_ptr<CredentialStore> store) {
    return load(std::move(store), CONFIG_PATH());
}

void Config::save() const {
    save(path_.empty() ? CONFIG_PATH() : path_);
}

void Config::save(const std::filesystem::path& path) const {
    const Fields f = snapshot();
    if (!store_)
        throw ProgrammingError("La configuración no tiene almacén de credenciales.");
    store_token(*store_, f.token);
    Json data = Json::object();
    data["server_url"] = f.server_url;
    data["valheim_path"] = f.valheim_path;
    data["worlds_dir"] = f.worlds_dir;
    data["backup_dir"] = f.backup_dir;
    data["keep_local_backups"] = f.keep_local_backups;
    for (const auto& [key, on] : {std::pair{"tray_icon", f.tray_icon},
                                  std::pair{"notify_sessions", f.notify_sessions},
                                  std::pair{"notify_client_update", f.notify_client_update},
                                  std::pair{"taskbar_attention", f.taskbar_attention}}) {
        if (!on)
            data[key] = false;
    }
    {
        std::lock_guard lock(mutex_);
        if (unreadable_ && path == path_) {
            _keep_aside(path);
            unreadable_ = false;
        }
    }
    _write_json(path, data);
}

Config::Fields Config::snapshot() const {
    std::lock_guard lock(mutex_);
    return fields_;
}

std::string Config::server_url() const {
    return snapshot().server_url;
}
std::string Config::token() const {
    return snapshot().token;
}
std::string Config::valheim_path() const {
    return snapshot().valheim_path;
}
std::string Config::worlds_dir() const {
    return snapshot().worlds_dir;
}
std::string Config::backup_dir() const {
    return snapshot().backup_dir;
}

int Config::keep_local_backups() const {
    std::lock_guard lock(mutex_);
    return fields_.keep_local_backups;
}

bool Config::tray_icon() const { return snapshot().tray_icon; }
bool Config::notify_sessions() const { return snapshot().notify_sessions; }
bool Config::notify_client_update() const { return snapshot().notify_client_update; }
bool Config::taskbar_attention() const { return snapshot().taskbar_attention; }

void Config::set_tray_icon(bool on) {
    std::lock_guard lock(mutex_);
    fields_.tray_icon = on;
}
void Config::set_notify_sessions(bool on) {
    std::lock_guard lock(mutex_);
    fields_.notify_sessions = on;
}
void Config::set_notify_client_update(bool on) {
    std::lock_guard lock(mutex_);
    fields_.notify_client_update = on;
}
void Config::set_taskbar_attention(bool on) {
    std::lock_guard lock(mutex_);
    fields_.taskbar_attention = on;
}

void Config::set_server_url(std::string value) {
    std::lock_guard lock(mutex_);
    fields_.server_url = std::move(value);
}
void Config::set_token(std::string value) {
    std::lock_guard lock(mutex_);
    fields_.token = std::move(value);
}
void Config::set_valheim_path(std::string value) {
    std::lock_guard lock(mutex_);
    fields_.valheim_path = std::move(value);
}
void Config::set_worlds_dir(std::string value) {
    std::lock_guard lock(mutex_);
    fields_.worlds_dir = std::move(value);
}
void Config::set_backup_dir(std::string value) {
    std::lock_guard lock(mutex_);
    fields_.backup_dir = std::move(value);
}
void Config::set_keep_local_backups(int value) {
    std::lock_guard lock(mutex_);
    fields_.keep_local_backups = value;
}

// The default is only looked at (and so only logged) when no folder is set by hand.
std::filesystem::path Config::worlds_path() const {
    auto dir = worlds_dir();
    return dir.empty() ? default_game_data() / "worlds_local" : utf8_path(dir);
}

std::filesystem::path Config::backup_path() const {
    auto dir = backup_dir();
    return dir.empty() ? default_game_data() / "worlds_local_bkp" : utf8_path(dir);
}

std::filesystem::path Config::worlds_path_in(const std::filesystem::path& game_data) const {
    auto dir = worlds_dir();
    return dir.empty() ? game_data / "worlds_local" : utf8_path(dir);
}

std::filesystem::path Config::backup_path_in(const std::filesystem::path& game_data) const {
    auto dir = backup_dir();
    return dir.empty() ? game_data / "worlds_local_bkp" : utf8_path(dir);
}

bool Config::is_complete() const {
    const Fields f = snapshot();
    return has_text(f.server_url) && has_text(f.token);
}

}  // namespace brm::config
