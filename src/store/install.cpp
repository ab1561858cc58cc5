// Installing a downloaded version and restoring a backup.
#include "store/install.h"

#include <system_error>

#include "core/errors.h"
#include "core/locations.h"
#include "core/log.h"
#include "store/archive.h"
#include "store/content.h"
#include "store/file_ops.h"
#include "store/os_fs.h"

namespace brm::local {

namespace {

bool holds_regular_file(const fs::path& dir) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, ec), end;
    if (ec)
        return false;
    for (; it != end; it.increment(ec)) {
        if (fs::is_regular_file(it->symlink_status(ec)))
            return true;
    }
    return false;
}

// Refuses a prepared folder that lacks what would be placed, before the current world is
// moved aside: otherwise a broken download would leave the player with no world at all.
void check_prepared(const std::string& name, const std::string& fmt, const fs::path& src) {
    if (fmt == FORMAT_FOLDER) {
        if (!holds_regular_file(src)) {
            throw ArchiveError("La versión descargada de «" + name +
                               "» no contiene ningún archivo; el mundo local no se ha tocado.");
        }
        return;
    }
    for (const char* file : {"world.db", "world.fwl"}) {
        if (!is_regular(src / file)) {
            throw ArchiveError("La versión descargada de «" + name + "» no contiene «" + file +
                               "»; el mundo local no se ha tocado.");
        }
    }
}

void list_placed(const fs::path& dir, std::vector<fs::path>& out) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, ec), end;
    throw_if(ec, "No se pudo leer la carpeta", dir);
    for (; it != end; it.increment(ec)) {
        if (fs::is_regular_file(it->symlink_status(ec)))
            out.push_back(it->path());
    }
    throw_if(ec, "No se pudo leer la carpeta", dir);
}

}  // namespace

std::optional<std::string> _install_dir(const config::Config& cfg, const std::string& name,
                                        const std::string& fmt, const fs::path& src,
                                        const std::optional<std::string>& stamp) {
    check_world_name(name);
    check_prepared(name, fmt, src);
    const std::optional<std::string> label = backup(cfg, name);

    const fs::path worlds = cfg.worlds_path();
    std::error_code ec;
    fs::create_directories(worlds, ec);
    throw_if(ec, "No se pudo crear la carpeta", worlds);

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

    if (stamp) {
        const auto when = parse_stamp(*stamp);
        if (!when) {
            // The server named the version with something that is no stamp: the content is in
            // place, but the caller must not record it as that version.
            throw BadAnswerError("La versión de «" + name +
                                 "» tiene un sello de fecha no válido: «" + *stamp + "».");
        }
        for (const fs::path& p : placed)
            os::set_file_times(p, *when);
    }
    log::get("brm.local")
        ->info("instalado {} ({}, versión {})", name, fmt, stamp ? *stamp : std::string("backup"));
    return label;
}

std::optional<std::string> install_archive(const config::Config& cfg, const std::string& name,
                                           const fs::path& zip_path, const std::string& fmt,
                                           const std::string& stamp) {
    check_world_name(name);
    TempFolder tmp("brm_x_");
    const fs::path prepared = tmp.path() / "w";
    _extract(zip_path, prepared);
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
            fs::create_directory(prepared, ec);
            throw_if(ec, "No se pudo crear la carpeta", prepared);
            copy_keep_times(bdir / config::utf8_path(saved.prefix + ".db"), prepared / "world.db");
            copy_keep_times(bdir / config::utf8_path(saved.prefix + ".fwl"),
                            prepared / "world.fwl");
        }
        _install_dir(cfg, name, saved.format, prepared, std::nullopt);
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
