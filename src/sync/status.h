#pragma once
// The classification of each server world against this PC's copy and the sync state.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/api.h"
#include "store/content.h"
#include "sync/ctx.h"

namespace brm::flows {

// A status code's label in the world table and its colour role ("ok", "info", "warn", "bad",
// "muted"), which the main window maps to theme colours.
struct StatusLabel {
    std::string label;
    std::string tag;
};

// What a world's copy on this PC is, against the server's latest version and the sync state.
enum class StatusCode {
    synced,              // the same content as the server's latest version
    server_newer,        // unchanged here since the last sync; the server has a newer version
    missing,             // no copy here
    local_changes,       // changed here since the last sync; the server has nothing newer
    conflict,            // changed here and on the server since the last sync
    untracked,           // a copy the sync state does not know
    server_empty,        // the server has no version, and there is no copy here
    server_empty_local,  // the server has no version, and there is a copy here
    bad_name,            // the world-name rule refuses the name on this PC
};

// The code as text ("synced", "server_newer", …), as the command line's JSON writes it.
std::string_view code_name(StatusCode code);

// Every status code with its label and tag.
inline const std::map<StatusCode, StatusLabel> STATUS_LABELS = {
    {StatusCode::synced, {"✔ Al día", "ok"}},
    {StatusCode::server_newer, {"⬇ Hay una versión nueva", "info"}},
    {StatusCode::missing, {"⬇ No lo tenés todavía", "info"}},
    {StatusCode::local_changes, {"⬆ Tenés cambios sin subir", "warn"}},
    {StatusCode::conflict, {"⚠ Cambió en los dos lados", "bad"}},
    {StatusCode::untracked, {"⚠ Tu copia no vino del servidor", "bad"}},
    {StatusCode::server_empty, {"— Esperando la primera carga del admin", "muted"}},
    {StatusCode::server_empty_local, {"— Esperando la primera carga del admin", "muted"}},
    {StatusCode::bad_name, {"⚠ Nombre no válido en este PC", "bad"}},
};

// The classification of one world.
struct WorldStatus {
    api::World world;                         // as the server lists it
    std::optional<local::LocalWorld> local;   // this PC's copy under the world's current name
    std::optional<config::StateEntry> state;  // the sync-state entry when it was classified
    StatusCode code = StatusCode::missing;
};

// Classifies `world`: reads its sync-state entry and inspects (fingerprints) the local copy, so
// it runs inside a Work function. Changes nothing. A name the world-name rule refuses is the
// code bad_name without a local copy: that world cannot be held on this PC, every other world
// still can. Throws FsError (an unreadable file) and BadAnswerError (a world record without
// `id`/`name`).
WorldStatus world_status(const Ctx& ctx, const api::World& world);

// Classifies every world in order (world_status). Changes nothing.
std::vector<WorldStatus> classify_all(const Ctx& ctx, const std::vector<api::World>& worlds);

// Whether adopt_synced has anything to record for `statuses`: a world found identical to the
// server's latest version whose entry (as classified) is missing or names another stamp or name.
bool needs_adoption(const std::vector<WorldStatus>& statuses);

// Records as synced (State.set, one write each) every world of `statuses` found identical to
// the server's latest version whose entry, read afresh from ctx.state, is missing or names
// another stamp or name. Runs inside a Work function. Throws FsError when the state cannot be
// written.
void adopt_synced(const Ctx& ctx, const std::vector<WorldStatus>& statuses);

// classify_all, then adopt_synced. The returned records keep the entries as they were before.
// Runs inside a Work function. Throws what both throw.
std::vector<WorldStatus> compute_all(const Ctx& ctx, const std::vector<api::World>& worlds);

}  // namespace brm::flows
