// Previews of a replacement: what the world on this PC is, what would replace it, and the
// difference file by file.
#include "sync/preview.h"

#include "store/content.h"
#include "store/file_ops.h"
#include "sync/records.h"

namespace brm::flows {
namespace {

std::string here_text(const config::Config& cfg, const std::string& name) {
    const auto world = local::inspect(cfg, name);
    return world ? "Tu copia: guardada el " + world->modified_label()
                 : std::string("Tu copia: no hay ninguna en esta PC");
}

std::string uploader(const api::Record& version) {
    auto it = version.find("uploaded_by");
    return it != version.end() && it->is_string() ? it->get<std::string>() : std::string("—");
}

}  // namespace

Preview preview_version(const config::Config& cfg, api::Api& api, const api::Record& world,
                        const api::Record& version, const std::string& purpose) {
    const auto id = world_id(world);
    const auto name = world_name(world);
    const auto stamp = text_member(version, "stamp", "una versión");
    const auto archive_sha = text_member(version, "archive_sha256", "una versión");
    local::check_world_name(name);

    local::TempFolder folder("brm_pv_");
    const auto zip = folder.path() / "w.zip";
    if (api.download(id, stamp, zip, purpose) != archive_sha)
        throw api::ApiError("La versión de «" + name +
                            "» llegó dañada (no coincide el hash): no se puede mostrar qué "
                            "cambia. No se tocó tu mundo.");
    Preview out;
    out.name = name;
    out.here = here_text(cfg, name);
    out.there = "Servidor: " + local::fmt_stamp(stamp) + ", subida por " + uploader(version);
    out.diff =
        local::diff_contents(local::list_world(cfg.worlds_path(), name), local::list_archive(zip));
    return out;
}

Preview preview_backup(const config::Config& cfg, const std::string& name,
                       const local::Backup& saved) {
    local::check_world_name(name);
    Preview out;
    out.name = name;
    out.here = here_text(cfg, name);
    out.there = "Backup de esta PC: " + local::fmt_stamp(saved.label);
    out.diff = local::diff_contents(local::list_world(cfg.worlds_path(), name),
                                    local::list_world(cfg.backup_path(), saved.prefix));
    return out;
}

std::optional<SideView> changes_button(const Ctx& ctx, const api::Record& world,
                                       const api::Record& version) {
    if (!ctx.show_changes)
        return std::nullopt;
    auto show = ctx.show_changes;
    return SideView{SEE_CHANGES, [show, world, version] { show(world, version); }};
}

std::optional<std::string> choose_replacing(const Ctx& ctx, const api::Record& world,
                                            const api::Record& version, const std::string& title,
                                            const std::string& message, const Options& options,
                                            const std::string& preferred) {
    if (auto side = changes_button(ctx, world, version))
        return ctx.ui.choose_with(*side, title, message, options, preferred, preferred);
    return ctx.ui.choose(title, message, options, preferred, preferred);
}

}  // namespace brm::flows
