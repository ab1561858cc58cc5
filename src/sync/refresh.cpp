// The refresh flow that fills the main window's world table.

#include "sync/flows.h"

namespace brm::flows {

Flow<RefreshResult> flow_refresh(Ctx ctx) {
    auto me = co_await work([&] { return ctx.api.me(); }, "Conectando…");
    auto worlds = co_await work([&] { return ctx.api.worlds(); }, "Consultando el servidor…");
    auto statuses =
        co_await work([&] { return compute_all(ctx, worlds); }, "Revisando tus mundos…");
    std::vector<api::Record> sessions;
    try {
        // No status text: the line keeps "Revisando tus mundos…".
        sessions = co_await work([&] { return ctx.api.sessions(); });
    } catch (const api::ApiError&) {
        // Who is playing is a courtesy; the table is still worth showing.
    }
    co_return RefreshResult{std::move(me), std::move(statuses), std::move(sessions)};
}

}  // namespace brm::flows
