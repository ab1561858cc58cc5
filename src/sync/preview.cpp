// Previews of a replacement: what the world on this PC is, what would replace it, and the
// difference file by file.
#include "sync/preview.h"

#include "store/content.h"
#include "store/file_ops.h"
#include "store/zip_directory.h"
#include "sync/kept_archive.h"

namespace brm::flows {
namespace {

std::string here_text(const config::Config& cfg, const std::string& name) {
    const auto world = local::inspect(cfg, name);
    return world ? "Tu copia: guardada el " + world->modified_label()
                 : std::string("Tu copia: no hay ninguna en esta PC");
}

std::string uploader(const api::Version& version) {
    return version.shown().uploaded_by.value_or("—");
}

// Enough for the end records and the directory of most worlds in one request.
constexpr std::uint64_t TAIL = 64 * 1024;

// The archive's files from its last bytes, when the server sends exactly the ranges asked for;
// nullopt sends the caller to the whole archive.
std::optional<local::FileList> listed_from_end(api::Api& api, std::int64_t id,
                                               const std::string& stamp, std::uint64_t total,
                                               const std::string& purpose,
                                               const http::TransferHooks& hooks) {
    // An archive no larger than the end read is fetched whole instead: checked against its
    // hash and kept for the confirm.
    if (total <= TAIL)
        return std::nullopt;
    const std::uint64_t first = total - TAIL;
    auto tail = api.archive_range(id, stamp, first, total, purpose, hooks);
    if (!tail)
        return std::nullopt;
    try {
        const auto span = local::find_directory(*tail, total);
        if (span.offset < first) {
            // A directory larger than the first read: its start is fetched as well.
            auto rest = api.archive_range(id, stamp, span.offset, total, purpose, hooks);
            if (!rest)
                return std::nullopt;
            tail = std::move(rest);
        }
        const auto at = static_cast<std::size_t>(span.offset - (total - tail->size()));
        return local::list_directory(std::string_view(*tail).substr(at, span.size),
                                     span.entries);
    } catch (const ArchiveError&) {
        // Read from the whole archive, whose hash is then checked: a damaged end is told
        // as such, never shown as a difference.
        return std::nullopt;
    }
}

// The archive's files from the whole archive, downloaded (or resumed) into its kept archive
// and checked against its hash.
local::FileList listed_from_whole(api::Api& api, std::int64_t id, const std::string& stamp,
                                  std::uint64_t total, const std::string& name,
                                  const std::string& archive_sha, const std::string& purpose,
                                  const http::TransferHooks& hooks) {
    const auto damaged = [&] {
        return api::ApiError("La versión de «" + name +
                             "» llegó dañada (no coincide el hash): no se puede mostrar qué "
                             "cambia. No se tocó tu mundo.");
    };
    auto kept = KeptArchive::take(api.base(), id, stamp, archive_sha);
    if (!kept) {
        // Another download has it: this one stays on its own.
        local::TempFolder folder("brm_pv_");
        const auto zip = folder.path() / "w.zip";
        if (api.download(id, stamp, zip, purpose, hooks) != archive_sha)
            throw damaged();
        return local::list_archive(zip);
    }
    if (api.download_resuming(id, stamp, kept->path(), total, purpose, hooks) != archive_sha) {
        kept->discard();
        throw damaged();
    }
    return local::list_archive(kept->path());
}

}  // namespace

Preview preview_version(const config::Config& cfg, api::Api& api, const api::World& world,
                        const api::Version& version, const std::string& purpose,
                        const http::TransferHooks& hooks) {
    const auto id = world.id();
    const auto name = world.name();
    const auto stamp = version.stamp();
    const auto archive_sha = version.archive_sha256();
    const auto size = static_cast<std::uint64_t>(version.archive_size());
    local::check_world_name(name);

    auto files = listed_from_end(api, id, stamp, size, purpose, hooks);
    if (!files)
        files = listed_from_whole(api, id, stamp, size, name, archive_sha, purpose, hooks);
    Preview out;
    out.name = name;
    out.here = here_text(cfg, name);
    out.there = "Servidor: " + local::fmt_stamp(stamp) + ", subida por " + uploader(version);
    out.diff = local::diff_contents(local::list_world(cfg.worlds_path(), name), *files);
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

std::optional<SideView> changes_button(const Ctx& ctx, const api::World& world,
                                       const api::Version& version) {
    if (!ctx.show_changes)
        return std::nullopt;
    auto show = ctx.show_changes;
    return SideView{SEE_CHANGES, [show, world, version] { show(world, version); }};
}

std::optional<std::string> choose_replacing(const Ctx& ctx, const api::World& world,
                                            const api::Version& version, const std::string& title,
                                            const std::string& message, const Options& options,
                                            const std::string& preferred) {
    if (auto side = changes_button(ctx, world, version))
        return ctx.ui.choose_with(*side, title, message, options, preferred, preferred);
    return ctx.ui.choose(title, message, options, preferred, preferred);
}

}  // namespace brm::flows
