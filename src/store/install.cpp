// Installing a downloaded version and restoring a backup.
#include "store/install.h"

#include <system_error>
#include <vector>

#include "core/errors.h"
#include "core/locations.h"
#include "core/log.h"
#include "store/archive.h"
#include "store/content.h"
#include "store/file_ops.h"
#include "store/folder_tree.h"
#include "store/install_undo.h"
#include "store/os_fs.h"

namespace brm::local {

namespace {

bool holds_regular_file(const fs::path& dir) {
    try {
        return !list_files(dir).empty();
    } catch (const FsError&) {
        return false;  // a folder that cannot be read holds nothing that could be placed
    }
}

// Refuses a prepared folder that lacks what would be placed, before the current world is
// moved aside: otherwise a broken download would leave the player with no world at all. The
// world is intact then, so this is no archive error: the play session may still offer the game.
void check_prepared(const std::string& fmt, const fs::path& src, const std::string& source) {
    const std::string untouched = "; el mundo local no se ha tocado.";
    if (fmt == FORMAT_FOLDER) {
        if (!holds_regular_file(src))
            throw FsError(source + " no contiene ningún archivo" + untouched, src);
        return;
    }
    for (const char* file : {"world.db", "world.fwl"}) {
        if (!is_regular(src / file))
            throw FsError(source + " no contiene «" + file + "»" + untouched, src);
    }
}

// A status that cannot be read is an error, never "no file": the file would keep a wrong time.
void list_placed(const fs::path& dir, std::vector<fs::path>& out) {
    for (FoundFile& f : list_files(dir))
        out.push_back(std::move(f.path));
}

// Moves the prepared content under the world's name; returns the placed files.
std::vector<fs::path> place(const fs::path& worlds, const std::string& name, const std::string& fmt,
                            const fs::path& src) {
    std::vector<fs::path> placed;
    if (fmt == FORMAT_FOLDER) {
        const fs::path target = worlds / config::utf8_path(name);
        move_path(src, target);
        list_placed(target, placed);
    } else {
        const fs::path db = worlds / config::utf8_path(name + ".db");
        const fs::path fwl = worlds / config::utf8_path(name + ".fwl");
        move_path(src / "world.db", db);
        move_path(src / "world.fwl", fwl);
        placed = {db, fwl};
    }
    return placed;
}

// Inside a handler: puts the world back and lets the error go on; when that fails too, says
// where the world's backup is (the record stays, the next start tries again).
[[noreturn]] void roll_back(const InstallRecord& rec, const fs::path& record) {
    std::string where;
    if (rec.label) {
        where = " Tu mundo anterior está completo en el backup «" + rec.name + "_" + *rec.label +
                "» de «" + path_text(rec.backups) + "».";
    }
    undo_after_failure(
        rec, record,
        "No se pudo instalar «" + rec.name + "» ni volver a dejar el mundo como estaba." + where,
        "instalación");
    log::get("brm.local")->warn("la instalación de {} falló; el mundo quedó como estaba", rec.name);
    throw;
}

}  // namespace

std::optional<std::string> _install_dir(const config::Config& cfg, const std::string& name,
                                        const std::string& fmt, const fs::path& src,
                                        const std::optional<std::string>& stamp,
                                        const std::string& source) {
    check_world_name(name);
    std::optional<std::int64_t> when;
    if (stamp) {
        when = parse_stamp(*stamp);
        if (!when) {
            // Refused before anything moves: the world could not be recorded as that version.
            throw BadAnswerError("La versión de «" + name +
                                 "» tiene un sello de fecha no válido: «" + *stamp + "».");
        }
    }
    check_prepared(fmt, src, source.empty() ? "La versión descargada de «" + name + "»" : source);
    repair_interrupted_install(cfg);

    const fs::path worlds = cfg.worlds_path();
    const fs::path record = _install_record_path(cfg);
    // The record may be what creates the backup folder; a world that had nothing to back up
    // must not leave an empty one behind.
    std::error_code ec;
    const bool had_backups = os::kind_of(record.parent_path(), ec) != os::Kind::none;
    InstallRecord rec{
        name,         fmt,  worlds, cfg.backup_path(), suffixes_of(_present(worlds, name)),
        std::nullopt, false};
    write_install_record(record, rec);
    std::optional<std::string> label;
    try {
        label = _backup(cfg, name, [&](const std::string& chosen) {
            rec.label = chosen;
            write_install_record(record, rec);
        });
        rec.placing = true;
        write_install_record(record, rec);
        make_folders(worlds);
        for (const fs::path& p : place(worlds, name, fmt, src)) {
            if (when)
                os::set_file_times(p, *when);
        }
        _remove(record);
    } catch (...) {
        roll_back(rec, record);
    }
    if (!had_backups)
        os::remove_entry(record.parent_path(), ec);  // only when empty
    log::get("brm.local")
        ->info("instalado {} ({}, versión {})", name, fmt, stamp ? *stamp : std::string("backup"));
    return label;
}

std::optional<std::string> install_archive(const config::Config& cfg, const std::string& name,
                                           const fs::path& zip_path, const std::string& fmt,
                                           const std::string& stamp, const InstallHooks& hooks) {
    check_world_name(name);
    TempFolder tmp("brm_x_");
    const fs::path prepared = tmp.path() / "w";
    _extract(zip_path, prepared, hooks.progress, hooks.cancel);
    if (hooks.commit && !hooks.commit())
        throw Cancelled();
    return _install_dir(cfg, name, fmt, prepared, stamp);
}

std::string restore_backup(const config::Config& cfg, const std::string& name,
                           const Backup& saved) {
    check_world_name(name);
    {
        TempFolder tmp("brm_restore_");
        const fs::path prepared = tmp.path() / "w";
        const fs::path bdir = cfg.backup_path();
        if (saved.format == FORMAT_FOLDER) {
            copy_keep_times(bdir / config::utf8_path(saved.prefix), prepared);
        } else {
            std::error_code ec;
            os::make_folder(prepared, ec);
            throw_if(ec, "No se pudo crear la carpeta", prepared);
            copy_keep_times(bdir / config::utf8_path(saved.prefix + ".db"), prepared / "world.db");
            copy_keep_times(bdir / config::utf8_path(saved.prefix + ".fwl"),
                            prepared / "world.fwl");
        }
        _install_dir(cfg, name, saved.format, prepared, std::nullopt,
                     "El backup «" + backup_display_name(saved) + "»");
    }
    const auto world = inspect(cfg, name);
    if (!world) {
        throw FsError(
            "El mundo «" + name + "» no aparece en la carpeta de mundos tras restaurarlo.",
            cfg.worlds_path());
    }
    return world->content_sha256;
}

}  // namespace brm::local
