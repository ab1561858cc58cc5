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

std::vector<WorldStatus> compute_all(const Ctx& ctx, const std::vector<api::Record>& worlds) {
    std::vector<WorldStatus> out;
    out.reserve(worlds.size());
    for (const auto& w : worlds)
        out.push_back(world_status(ctx, w));
    for (const auto& s : out) {
        if (s.code != "synced")
            continue;
        auto latest = *world_latest(s.world);
        auto stamp = text_member(latest, "stamp", "una versión");
        auto name = world_name(s.world);
        if (s.state && s.state->stamp == stamp && s.state->name == name)
            continue;
        ctx.state.set(world_id(s.world), name, stamp,
                      text_member(latest, "content_sha256", "una versión"));
    }
    return out;
}

}  // namespace brm::flows
