// World classification and the adoption of copies found identical to the server.

#include "sync/status.h"

#include "sync/records.h"

namespace brm::flows {
namespace {

bool matches(const std::optional<local::LocalWorld>& mine, const std::optional<std::string>& sha) {
    return mine && sha && mine->content_sha256 == *sha;
}

std::string classify(const std::optional<api::Record>& latest,
                     const std::optional<local::LocalWorld>& mine,
                     const std::optional<config::StateEntry>& saved) {
    if (!latest)
        return mine ? "server_empty_local" : "server_empty";
    if (!mine)
        return "missing";
    if (matches(mine, text_member(*latest, "content_sha256", "una versión")))
        return "synced";
    if (saved && matches(mine, saved->content_sha256))
        return "server_newer";
    if (saved && saved->stamp == text_member(*latest, "stamp", "una versión"))
        return "local_changes";
    if (saved)
        return "conflict";
    return "untracked";
}

}  // namespace

WorldStatus world_status(const Ctx& ctx, const api::Record& world) {
    auto latest = world_latest(world);
    auto saved = ctx.state.get(world_id(world));
    try {
        local::check_world_name(world_name(world));
    } catch (const local::WorldNameError&) {
        return WorldStatus{world, std::nullopt, std::move(saved), "bad_name"};
    }
    auto mine = local::inspect(ctx.cfg, world_name(world));
    auto code = classify(latest, mine, saved);
    return WorldStatus{world, std::move(mine), std::move(saved), std::move(code)};
}

namespace {

// The stamp to record for a synced world whose entry `saved` is stale; nullopt when none is.
std::optional<std::string> stale_stamp(const WorldStatus& s,
                                       const std::optional<config::StateEntry>& saved) {
    if (s.code != "synced")
        return std::nullopt;
    auto stamp = text_member(*world_latest(s.world), "stamp", "una versión");
    if (saved && saved->stamp == stamp && saved->name == world_name(s.world))
        return std::nullopt;
    return stamp;
}

}  // namespace

std::vector<WorldStatus> classify_all(const Ctx& ctx, const std::vector<api::Record>& worlds) {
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
        auto stamp = stale_stamp(s, ctx.state.get(world_id(s.world)));
        if (!stamp)
            continue;
        ctx.state.set(world_id(s.world), world_name(s.world), *stamp,
                      text_member(*world_latest(s.world), "content_sha256", "una versión"));
    }
}

std::vector<WorldStatus> compute_all(const Ctx& ctx, const std::vector<api::Record>& worlds) {
    auto out = classify_all(ctx, worlds);
    adopt_synced(ctx, out);
    return out;
}

}  // namespace brm::flows
