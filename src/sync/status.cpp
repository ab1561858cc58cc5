// World classification and the adoption of copies found identical to the server.

#include "sync/status.h"

namespace brm::flows {
namespace {

bool matches(const std::optional<local::LocalWorld>& mine, const std::optional<std::string>& sha) {
    return mine && sha && mine->content_sha256 == *sha;
}

StatusCode classify(const std::optional<api::Version>& latest,
                    const std::optional<local::LocalWorld>& mine,
                    const std::optional<config::StateEntry>& saved) {
    if (!latest)
        return mine ? StatusCode::server_empty_local : StatusCode::server_empty;
    if (!mine)
        return StatusCode::missing;
    if (matches(mine, latest->content_sha256()))
        return StatusCode::synced;
    if (saved && matches(mine, saved->content_sha256))
        return StatusCode::server_newer;
    if (saved && saved->stamp == latest->stamp())
        return StatusCode::local_changes;
    if (saved)
        return StatusCode::conflict;
    return StatusCode::untracked;
}

}  // namespace

std::string_view code_name(StatusCode code) {
    switch (code) {
        case StatusCode::synced: return "synced";
        case StatusCode::server_newer: return "server_newer";
        case StatusCode::missing: return "missing";
        case StatusCode::local_changes: return "local_changes";
        case StatusCode::conflict: return "conflict";
        case StatusCode::untracked: return "untracked";
        case StatusCode::server_empty: return "server_empty";
        case StatusCode::server_empty_local: return "server_empty_local";
        case StatusCode::bad_name: return "bad_name";
    }
    return "unknown";
}

WorldStatus world_status(const Ctx& ctx, const api::World& world) {
    auto latest = world.latest();
    auto saved = ctx.state.get(world.id());
    try {
        local::check_world_name(world.name());
    } catch (const local::WorldNameError&) {
        return WorldStatus{world, std::nullopt, std::move(saved), StatusCode::bad_name};
    }
    auto mine = local::inspect(ctx.cfg, world.name());
    auto code = classify(latest, mine, saved);
    return WorldStatus{world, std::move(mine), std::move(saved), code};
}

namespace {

// The stamp to record for a synced world whose entry `saved` is stale; nullopt when none is.
std::optional<std::string> stale_stamp(const WorldStatus& s,
                                       const std::optional<config::StateEntry>& saved) {
    if (s.code != StatusCode::synced)
        return std::nullopt;
    auto stamp = s.world.latest()->stamp();
    if (saved && saved->stamp == stamp && saved->name == s.world.name())
        return std::nullopt;
    return stamp;
}

}  // namespace

std::vector<WorldStatus> classify_all(const Ctx& ctx, const std::vector<api::World>& worlds) {
    std::vector<WorldStatus> out;
    out.reserve(worlds.size());
    for (const auto& w : worlds)
        out.push_back(world_status(ctx, w));
    return out;
}

bool needs_adoption(const std::vector<WorldStatus>& statuses) {
    for (const auto& s : statuses)
        if (stale_stamp(s, s.state))
            return true;
    return false;
}

void adopt_synced(const Ctx& ctx, const std::vector<WorldStatus>& statuses) {
    for (const auto& s : statuses) {
        auto stamp = stale_stamp(s, ctx.state.get(s.world.id()));
        if (!stamp)
            continue;
        ctx.state.set(s.world.id(), s.world.name(), *stamp, s.world.latest()->content_sha256());
    }
}

std::vector<WorldStatus> compute_all(const Ctx& ctx, const std::vector<api::World>& worlds) {
    auto out = classify_all(ctx, worlds);
    adopt_synced(ctx, out);
    return out;
}

}  // namespace brm::flows
