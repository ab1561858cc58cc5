#pragma once
// What a replacement of the world on this PC would change, computed before the player
// confirms it: against a server version (its archive's directory) or a local backup. Plain
// functions, not flows: the preview window runs them on a thread of its own while a question
// waits, so they touch nothing that a running flow uses (the caller hands them their own Api).

#include <string>

#include "server/api.h"
#include "store/backups.h"
#include "store/content_diff.h"
#include "sync/ctx.h"

namespace brm::flows {

struct Preview {
    std::string name;   // the world
    std::string here;   // "Tu copia: guardada el {modified}", or that there is none
    std::string there;  // what would take its place, with its time and who uploaded it
    local::ContentDiff diff;
};

// Compares the directory of `version`'s archive with the world on this PC. Where the server
// answers ranges, only the archive's last bytes (its end record and directory) are fetched;
// otherwise the whole archive is downloaded into the version's kept archive (KeptArchive),
// checked against its hash, and left there for the confirmed download to install without
// fetching it again. `hooks` see the bytes fetched and may cancel (brm::Cancelled). Nothing
// else changes. Throws ApiError (download, damaged archive), FsError or ArchiveError.
Preview preview_version(const config::Config& cfg, api::Api& api, const api::World& world,
                        const api::Version& version, const std::string& purpose = "sync",
                        const http::TransferHooks& hooks = {});

// Compares the backup `saved` with the world `name` on this PC. Throws FsError.
Preview preview_backup(const config::Config& cfg, const std::string& name,
                       const local::Backup& saved);

// The label of the button that opens a preview.
inline constexpr const char* SEE_CHANGES = "Ver cambios…";

// The "Ver cambios…" button for a question that may install `version` of `world`, or nullopt
// when `ctx` has no preview view.
std::optional<SideView> changes_button(const Ctx& ctx, const api::World& world,
                                       const api::Version& version);

// ctx.ui.choose(), with the "Ver cambios…" button of `world` and `version` when there is one.
std::optional<std::string> choose_replacing(const Ctx& ctx, const api::World& world,
                                            const api::Version& version, const std::string& title,
                                            const std::string& message, const Options& options,
                                            const std::string& preferred);

}  // namespace brm::flows
