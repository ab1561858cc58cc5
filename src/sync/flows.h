#pragma once
// The sync flows: refresh, download, restore, upload and the play session. Each is a Flow run
// on a Runner (or with run_sync); they reach the user only through ctx.ui from Ask requests.
// Each flow takes its Ctx by value, copying only the references, so a temporary Ctx may be
// passed; the settings, state, server client and dialogs it refers to must outlive the flow.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "game/valheim.h"
#include "server/api.h"
#include "store/backups.h"
#include "sync/ctx.h"
#include "sync/flow.h"
#include "sync/status.h"

namespace brm::flows {

// What flow_refresh hands the main window.
struct RefreshResult {
    api::Identity me;                    // the window shows its name
    std::vector<WorldStatus> statuses;   // one per world, in the server's order
    std::vector<api::Session> sessions;  // who is playing; empty when that request failed
    // Identical copies were found but another process held the worlds turn, so they are not
    // recorded yet: a refresh once the turn is free records them.
    bool adoption_waits = false;
};

// Asks the server who the token belongs to and which worlds exist, classifies every world
// (adopting identical copies, with ctx.take_turn) and fetches the running sessions. A failure of
// the first three steps ends the flow with that error; a failed sessions request (ApiError) gives
// no sessions.
Flow<RefreshResult> flow_refresh(Ctx ctx);

// Downloads `version` of `world` into a "brm_dl_" temporary folder, verifies its archive hash,
// backs up the copy under the world's former name when the server renamed it, installs the
// archive and records the version in the sync state. Returns the label of the backup made of
// the replaced copy, or nullopt when there was none. A damaged download ends with an ApiError
// before anything local changes. The temporary folder is removed on every way out.
Flow<std::optional<std::string>> flow_download(Ctx ctx, api::World world, api::Version version,
                                               std::string purpose = "sync");

// Puts the local backup `saved` back as `world` and records it in the sync state under the
// stamp part of its label.
Flow<void> flow_restore_backup(Ctx ctx, api::World world, local::Backup saved);

// Outcomes of flow_upload.
inline constexpr const char* UPLOAD_UPLOADED = "uploaded";
inline constexpr const char* UPLOAD_IDENTICAL = "identical";
inline constexpr const char* UPLOAD_CANCELLED = "cancelled";
inline constexpr const char* UPLOAD_MISSING = "missing";

// Packs `world` from this PC, prechecks it, lets the user confirm the server's warnings (and a
// conflict met during the upload), uploads it and records the new version. Returns one of the
// outcomes above; with `quiet_identical` the "Nada para subir" dialog is not shown. The
// snapshot folder is removed on every way out once it exists.
Flow<std::string> flow_upload(Ctx ctx, api::World world, bool quiet_identical = false);

// The confirmation text of a list of warning records: "• {message}" per warning, joined by a
// blank line, then "\n\n¿Confirmás la subida?".
std::string _warnings_text(const std::vector<api::Warning>& warnings);

// Results of flow_launcher besides nullopt.
inline constexpr const char* PLAY_CANCELLED = "cancelled";
inline constexpr const char* PLAY_OFFLINE = "offline";
inline constexpr const char* PLAY_UPDATE_REQUIRED = "update_required";

// How the play session reaches the game: the real system by default. Tests give short
// timings and the poll interval here.
struct GameControl {
    valheim::System sys = valheim::system();
    std::chrono::milliseconds poll = valheim::POLL;
};

// One play session: refuses when the game is already open; with `sync` fetches the worlds,
// announces the session (asking when somebody else plays), brings every world up to date,
// starts `cmd` and waits for the game to close, ends the session and offers to upload the
// worlds saved during play. Returns "cancelled", "offline", "update_required" or nullopt.
// Any error before the game that ends the flow first ends a session it opened (best effort).
// While the game runs on the online path, the session's journal ("play.json" beside the sync
// state) and the play lock ("play.lock") say so, for flow_catch_up should this client die;
// both go once the session has ended and its changes were offered.
Flow<std::optional<std::string>> flow_launcher(Ctx ctx, std::vector<std::string> cmd,
                                               bool sync = true, GameControl game = {});

// The catch-up of a play session whose client died while the game ran (window closed, process
// killed, PC suspended and the client quit). Does nothing unless the session's journal is left
// in the application folder and no play session of ours runs (in any client) and the game is
// closed. Then ends the stale session on the server (best effort), and offers the upload of
// every world of that session saved since its launch, with the texts and rules of the offer
// after a normal session; returns "update_required" instead of offering when the server
// announced a newer client, else nullopt. The journal is removed afterwards, except when the
// server cannot be reached (ApiError, logged): then the next start tries again. Another
// error ends the flow, the journal removed.
Flow<std::optional<std::string>> flow_catch_up(Ctx ctx, GameControl game = {});

// For a window that closes while the game runs (after the user confirmed): ends the session on
// the server now, on the calling thread (8 s time-outs), failures only logged, and keeps the
// journal marked as ended, so the next start still offers the upload of what the game saves
// from here on.
void leave_running_session(const Ctx& ctx);

// Brings the world of `s` up to date before play, or asks what to do with local changes.
Flow<void> _sync_before_play(Ctx ctx, WorldStatus s);

// Tells the server the session is over; an ApiError is only logged (WARNING).
void _end_session(const Ctx& ctx);

// "HH:MM" of an ISO 8601 date-time as written (an offset is not applied; a date alone is
// 00:00); a text that is not ISO 8601 comes back unchanged.
std::string _hhmm(const std::string& iso);

}  // namespace brm::flows
