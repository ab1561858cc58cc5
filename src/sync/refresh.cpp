// The refresh flow that fills the main window's world table.

#include "sync/flows.h"

namespace brm::flows {

Flow<RefreshResult> flow_refresh(Ctx ctx) {
    auto me = co_await work([&] { return ctx.api.me(); }, "Conectando…");
    auto worlds = co_await work([&] { return ctx.api.worlds(); }, "Consultando el servidor…");
    auto statuses =
        co_await work([&] { return classify_all(ctx, worlds); }, "Revisando tus mundos…");
    // The listing never waits for the turn; only the adoption's write does, and while another
    // process holds the turn it is left for a later refresh.
    bool adoption_waits = false;
    if (needs_adoption(statuses)) {
        adoption_waits = !co_await work([&] {
            if (!ctx.take_turn())
                return false;
            adopt_synced(ctx, statuses);
            return true;
        });
    }
    std::vector<api::Session> sessions;
    try {
        // No status text: the line keeps "Revisando tus mundos…".
        sessions = co_await work([&] { return ctx.api.sessions(); });
    } catch (const api::ApiError&) {
        // Who is playing is a courtesy; the table is still worth showing.
    }
    co_return RefreshResult{std::move(me), std::move(statuses), std::move(sessions),
                            adoption_waits};
}

}  // namespace brm::flows
