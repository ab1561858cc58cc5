// The swap of the executable and what it leaves beside it.
#include "update/swap.h"

#include "core/errors.h"
#include "core/log.h"
#include "update/self_path.h"

namespace brm::updater {
namespace {

std::shared_ptr<spdlog::logger> logger() {
    return log::get("brm.updater");
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

void rename_or_throw(const Self& self, const std::filesystem::path& from,
                     const std::filesystem::path& to) {
    std::error_code ec;
    self.rename(from, to, ec);
    throw_if(ec, "No se pudo renombrar", from);
}

}  // namespace

Self running() {
    Self self;
#ifdef BRM_DISTRIBUTED
    self.can_update = true;
#endif
    try {
        self.exe = executable_path();
    } catch (const FsError&) {
        self.can_update = false;  // nothing to replace when we cannot tell where we are
    }
    self.rename = rename_replacing;
    return self;
}

bool can_self_update() {
    return running().can_update;
}

Siblings _siblings(const std::filesystem::path& exe) {
    const auto dir = exe.parent_path();
    const auto stem = exe.stem().native();
    const auto suffix = exe.extension().native();
    using S = std::filesystem::path::string_type;
    return {dir / (stem + S{'.', 'n', 'e', 'w'} + suffix),
            dir / (stem + S{'.', 'o', 'l', 'd'} + suffix)};
}

void cleanup_old(std::optional<std::filesystem::path> exe, const Self& self) {
    if (!exe) {
        if (!self.can_update || self.exe.empty())
            return;
        exe = self.exe;
    }
    // Start-up relies on this never failing: a file still held by the old process (or any
    // other trouble) stays until a later start removes it.
    try {
        const auto siblings = _siblings(*exe);
        remove_quietly(siblings.new_file);
        remove_quietly(siblings.old_file);
    } catch (...) {
    }
}

void _swap(const std::filesystem::path& new_file, const std::filesystem::path& exe,
           const Self& self) {
    const auto old_file = _siblings(exe).old_file;
    std::error_code ec;
    std::filesystem::remove(old_file, ec);
    throw_if(ec, "No se pudo borrar", old_file);
    rename_or_throw(self, exe, old_file);
    self.rename(new_file, exe, ec);
    if (ec) {
        std::error_code back;
        self.rename(old_file, exe, back);
        if (back) {
            logger()->error("no se pudo volver a poner {} en su lugar: {}", path_text(exe),
                            system_reason(back));
        }
        throw fs_error("No se pudo renombrar", new_file, ec);
    }
}

}  // namespace brm::updater
