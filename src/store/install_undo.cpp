// The record of an install in progress and putting a world back from it.
#include "store/install_undo.h"

#include <exception>
#include <system_error>

#include "core/errors.h"
#include "core/json_file.h"
#include "core/locations.h"
#include "core/log.h"
#include "store/backups.h"
#include "store/content.h"
#include "store/file_ops.h"
#include "store/install.h"
#include "store/os_fs.h"

namespace brm::local {

namespace {

using Json = nlohmann::ordered_json;

bool exists_any(const fs::path& p) {
    std::error_code ec;
    return os::kind_of(p, ec) != os::Kind::none;
}

// Removes what lies under a world item's name when it is of the item's kind (a folder for the
// folder, a regular file for a loose file): only that can be ours. Anything else is left, and
// putting the item back then fails, which says where the backup is.
void remove_item(const fs::path& path, bool folder) {
    std::error_code ec;
    const os::Kind kind = os::kind_of(path, ec);
    if (kind == (folder ? os::Kind::folder : os::Kind::file))
        _remove(path);
}

std::optional<InstallRecord> record_from(const Json& data) {
    InstallRecord r;
    try {
        r.name = data.at("name").get<std::string>();
        r.format = data.at("format").get<std::string>();
        r.worlds = config::utf8_path(data.at("worlds").get<std::string>());
        r.backups = config::utf8_path(data.at("backups").get<std::string>());
        r.items = data.at("items").get<std::vector<std::string>>();
        if (!data.at("label").is_null())
            r.label = data.at("label").get<std::string>();
        r.placing = data.at("placing").get<bool>();
        r.finish = data.contains("finish") && data.at("finish").get<bool>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return r;
}

}  // namespace

fs::path _install_record_path(const config::Config& cfg) {
    return cfg.backup_path() / "brm_install.json";
}

void write_install_record(const fs::path& path, const InstallRecord& r) {
    Json data = Json::object();
    data["name"] = r.name;
    data["format"] = r.format;
    data["worlds"] = path_text(r.worlds);
    data["backups"] = path_text(r.backups);
    data["items"] = r.items;
    data["label"] = r.label ? Json(*r.label) : Json(nullptr);
    data["placing"] = r.placing;
    if (r.finish)
        data["finish"] = true;
    config::_write_json(path, data);
}

void undo_install(const InstallRecord& r) {
    check_world_name(r.name);
    auto in_worlds = [&](const std::string& suffix) {
        return r.worlds / config::utf8_path(r.name + suffix);
    };
    if (r.placing) {
        // The world had left completely: whatever is under its name now is the new content.
        if (r.format == FORMAT_FOLDER) {
            remove_item(in_worlds(""), true);
        } else {
            remove_item(in_worlds(".db"), false);
            remove_item(in_worlds(".fwl"), false);
        }
    }
    if (!r.label)
        return;  // nothing of the world had moved
    for (const std::string& suffix : r.items) {
        const fs::path saved = r.backups / config::utf8_path(r.name + "_" + *r.label + suffix);
        // A name only holds a complete item (renamed into place), identical to the world's.
        if (!exists_any(saved))
            continue;  // never moved: still in the worlds folder
        // What is left of the item (a deletion cut short) gives way to the whole copy.
        remove_item(in_worlds(suffix), suffix.empty());
        copy_into_place(saved, in_worlds(suffix));
    }
}

std::vector<std::string> suffixes_of(const std::vector<WorldItem>& items) {
    std::vector<std::string> out;
    for (const WorldItem& item : items)
        out.push_back(item.suffix);
    return out;
}

void undo_after_failure(const InstallRecord& r, const fs::path& record_path,
                        const std::string& failure, const char* record_kind) {
    const std::exception_ptr original = std::current_exception();
    try {
        undo_install(r);
    } catch (...) {
        std::string detail;
        try {
            std::rethrow_exception(original);
        } catch (const std::exception& e) {
            detail = e.what();
        } catch (...) {
        }
        std::throw_with_nested(FsError(failure + " Detalle: " + detail, r.worlds));
    }
    std::error_code ec;
    os::remove_entry(record_path, ec);
    if (ec) {
        // The world is back; settling the record again at the next start gives the same world.
        log::get("brm.local")
            ->warn("No se pudo borrar el registro de {} «{}»: {}", record_kind,
                   path_text(record_path), system_reason(ec));
    }
}

void settle_record(const config::Config& cfg, const InstallRecord& r) {
    if (!r.finish) {
        undo_install(r);
        return;
    }
    if (!r.label)
        return;  // nothing of the world had moved
    finish_backup(r.worlds, r.backups, r.name, r.items, *r.label);
    // The pruning the backup would have done, where the settings still name that folder.
    if (cfg.backup_path() == r.backups)
        _prune_keeping(cfg, r.name, *r.label);
}

bool repair_interrupted_install(const config::Config& cfg) {
    const fs::path path = _install_record_path(cfg);
    auto logger = log::get("brm.local");
    // A kill while the record was written leaves its temporary file; only we write that name.
    const fs::path tmp = fs::path(path).replace_extension(".tmp");
    if (is_regular(tmp)) {
        std::error_code ec;
        os::remove_entry(tmp, ec);
        if (ec) {
            logger->warn("No se pudo borrar el resto «{}»: {}", path_text(tmp), system_reason(ec));
        }
    }
    if (!exists_any(path))
        return false;
    auto data = config::_read_json(path);
    auto record = data && data->is_object() ? record_from(*data) : std::nullopt;
    if (!record) {
        // Written atomically by us: a damaged one was not; it tells nothing that could be undone.
        logger->warn("Registro de instalación ilegible, se descarta: «{}»", path_text(path));
        _remove(path);
        return false;
    }
    settle_record(cfg, *record);
    _remove(path);
    if (record->finish) {
        logger->warn("El backup de «{}» que no terminó queda completo en «{}_{}».", record->name,
                     record->name, record->label.value_or(""));
    } else {
        logger->warn("«{}» vuelve a estar como antes de una instalación que no terminó.",
                     record->name);
    }
    return true;
}

}  // namespace brm::local
