// Replacing the world on this PC: a server version (flow_download) or a local backup
// (flow_restore_backup).

#include "core/log.h"
#include "store/backups.h"
#include "store/file_ops.h"
#include "store/install.h"
#include "store/name_fold.h"
#include "sync/cleanup.h"
#include "sync/flows.h"
#include "sync/kept_archive.h"
#include "sync/transfer_hooks.h"

namespace brm::flows {
namespace {

// Whether two world names differ only in letter case, accented and other non-ASCII capitals
// included: Windows treats such names as one folder, so "Ñandú" and "ñandú" are no rename.
bool same_name_ignoring_case(const std::string& a, const std::string& b) {
    const auto spanned = local::match_prefix_ignoring_case(a, b);
    return spanned && *spanned == a.size();
}

// Fetches the archive into the version's kept archive: what a preview or an interrupted
// download left is continued, and when the whole file then fails its check, it is fetched once
// more from its first byte. Returns the digest of the file installed from.
std::string fetch_kept(api::Api& api, const KeptArchive& kept, std::int64_t id,
                       const std::string& stamp, std::uint64_t size, const std::string& purpose,
                       const std::string& archive_sha, const http::TransferHooks& hooks) {
    const bool continued = kept.size() > 0;
    auto digest = api.download_resuming(id, stamp, kept.path(), size, purpose, hooks);
    if (digest != archive_sha && continued) {
        log::get("brm.flows")->warn("bajado {} {}: el archivo continuado no coincide; de nuevo "
                                    "desde el principio", id, stamp);
        kept.discard();
        digest = api.download(id, stamp, kept.path(), purpose, hooks);
    }
    if (digest != archive_sha)
        kept.discard();
    return digest;
}

}  // namespace

Flow<std::optional<std::string>> flow_download(Ctx ctx, api::World world, api::Version version,
                                               std::string purpose) {
    const auto id = world.id();
    const auto name = world.name();
    const auto stamp = version.stamp();
    const auto archive_sha = version.archive_sha256();
    const auto content_sha = version.content_sha256();
    const auto format = version.format();
    const auto size = static_cast<std::uint64_t>(version.archive_size());
    // Refused before anything is downloaded: such a world cannot be placed on this PC.
    local::check_world_name(name);

    // Removed with everything in it when the flow ends, however it ends (off this thread: the
    // archive may be as large as the world).
    const auto folder = local::TempFolder("brm_dl_").release();
    const RemoveOnExit cleanup(folder);
    // The bytes a preview or an earlier try fetched are kept; only the rest is fetched.
    auto kept = KeptArchive::take(ctx.api.base(), id, stamp, archive_sha);
    const auto zip = kept ? kept->path() : folder / "w.zip";

    auto digest = co_await work(
        [&](WorkContext& w) {
            if (kept)
                return fetch_kept(ctx.api, *kept, id, stamp, size, purpose, archive_sha,
                                  transfer_hooks(w));
            return ctx.api.download(id, stamp, zip, purpose, transfer_hooks(w));
        },
        "Bajando " + name + " " + stamp + " (" + local::fmt_size(size) + ")…");
    // Exact text: an upper-case announcement never matches our lower-case digest.
    if (digest != archive_sha)
        throw api::ApiError("La descarga de «" + name +
                            "» llegó dañada (no coincide el hash). No se tocó tu mundo; probá "
                            "de nuevo.");

    auto previous = ctx.state.get(id);
    auto label = co_await work(
        [&](WorkContext& w) {
            // The server renamed the world: the copy under the old name goes to the backups
            // too, and no cancel is taken once it has moved. Letter case alone is no rename
            // (the same folder on Windows).
            if (previous && !same_name_ignoring_case(previous->name, name)) {
                w.point_of_no_return();
                local::backup(ctx.cfg, previous->name);
            }
            // Unpacking may be cancelled; the world changes only after the commit. An archive
            // that checked out but cannot be installed would fail the same way next time.
            std::optional<std::string> made;
            try {
                made = local::install_archive(
                    ctx.cfg, name, zip, format, stamp,
                    {w.reporter(), w.cancel_flag(), [&w] { return w.try_commit(); }});
            } catch (const ArchiveError&) {
                if (kept)
                    kept->discard();
                throw;
            } catch (const BadAnswerError&) {
                if (kept)
                    kept->discard();
                throw;
            }
            ctx.state.set(id, name, stamp, content_sha);
            if (kept)
                kept->discard();
            return made;
        },
        "Instalando " + name + "…");

    log::get("brm.flows")
        ->info("bajado {} {} (backup local: {})", name, stamp,
               label ? *label : std::string("ninguno"));
    co_return label;
}

Flow<void> flow_restore_backup(Ctx ctx, api::World world, local::Backup saved) {
    const auto id = world.id();
    const auto name = world.name();
    co_await work(
        [&] {
            auto sha = local::restore_backup(ctx.cfg, name, saved);
            // A label may carry a counter ("_2"); the stamp is its first 15 characters.
            ctx.state.set(id, name, saved.label.substr(0, 15), sha);
        },
        "Restaurando " + name + "…");
    log::get("brm.flows")->info("restaurado {} desde backup {}", name, saved.label);
}

}  // namespace brm::flows
