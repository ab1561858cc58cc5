// Sending the world on this PC to the server as a new version.

#include <filesystem>

#include "core/log.h"
#include "store/archive.h"
#include "sync/cleanup.h"
#include "sync/flows.h"
#include "sync/transfer_hooks.h"

namespace brm::flows {
namespace {

std::string missing_message(const std::string& name, const std::filesystem::path& folder) {
    return "No hay una carpeta «" + name + "» (ni " + name + ".db y " + name + ".fwl) en\n" +
           path_text(folder) +
           "\n\nSi el mundo está en la nube de Steam, pasalo a local desde Valheim.";
}

}  // namespace

std::string _warnings_text(const std::vector<api::Warning>& warnings) {
    std::string out;
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        if (i > 0)
            out += "\n\n";
        out += "• " + warnings[i].message();
    }
    return out + "\n\n¿Confirmás la subida?";
}

Flow<std::string> flow_upload(Ctx ctx, api::World world, bool quiet_identical) {
    const auto id = world.id();
    const auto name = world.name();

    auto snap = co_await work(
        [&](WorkContext& w) {
            return local::snapshot(ctx.cfg, name, w.reporter(), w.cancel_flag());
        },
        "Preparando " + name + "…");
    if (!snap) {
        co_await ask([&] {
            ctx.ui.error("No encuentro el mundo", missing_message(name, ctx.cfg.worlds_path()));
        });
        co_return UPLOAD_MISSING;
    }
    RemoveOnExit cleanup(snap->dir);

    std::optional<std::string> base;
    if (auto saved = ctx.state.get(id))
        base = saved->stamp;

    auto pre = co_await work(
        [&](WorkContext& w) {
            w.check_cancelled();
            return ctx.api.precheck(id, base, static_cast<std::int64_t>(snap->content_size),
                                    snap->content_sha256, snap->format);
        },
        "Consultando " + name + "…");

    if (pre.identical()) {
        const api::Version latest = pre.latest();
        auto stamp = latest.stamp();
        ctx.state.set(id, name, stamp, latest.content_sha256());
        if (!quiet_identical) {
            co_await ask([&] {
                ctx.ui.info(
                    "Nada para subir",
                    "«" + name + "» ya es igual a la última versión del servidor (" + stamp + ").");
            });
        }
        co_return UPLOAD_IDENTICAL;
    }

    const auto title = "Antes de subir " + name;
    bool force = false;
    auto warnings = pre.warnings();
    if (!warnings.empty()) {
        bool ok = co_await ask([&] {
            return ctx.ui.confirm(title, _warnings_text(warnings), "Subir igual", "No subir");
        });
        if (!ok)
            co_return UPLOAD_CANCELLED;
        force = true;
    }

    const auto sending = "Subiendo " + name + " (" + local::fmt_size(snap->archive_size) + ")…";
    std::optional<api::UploadResult> result;
    std::optional<std::vector<api::Warning>> conflict;
    try {
        result = co_await work(
            [&](WorkContext& w) {
                return ctx.api.upload(id, snap->zip, base, force, transfer_hooks(w));
            },
            sending);
    } catch (const api::UploadConflict& e) {
        conflict = e.warnings();  // answered below: no co_await inside a handler
    }
    if (conflict) {
        bool ok = co_await ask([&] {
            return ctx.ui.confirm(
                title,
                "Mientras preparabas la subida cambió el servidor.\n\n" + _warnings_text(*conflict),
                "Subir igual", "No subir");
        });
        if (!ok)
            co_return UPLOAD_CANCELLED;
        // A second conflict is not handled: it ends the flow.
        result = co_await work(
            [&](WorkContext& w) {
                return ctx.api.upload(id, snap->zip, base, true, transfer_hooks(w));
            },
            sending);
    }

    const api::Version version = result->version();
    auto stamp = version.stamp();
    auto stored = result->status();
    ctx.state.set(id, name, stamp, version.content_sha256());
    log::get("brm.flows")->info("subido {} -> {} ({})", name, stamp, stored);
    co_return stored == "stored" ? UPLOAD_UPLOADED : UPLOAD_IDENTICAL;
}

}  // namespace brm::flows
