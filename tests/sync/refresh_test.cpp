// flow_refresh against the reference server.

#include <gtest/gtest.h>

#include <regex>

#include "flow_env.h"
#include "sync/flows.h"
#include "sync/runner.h"

namespace brm::flows {
namespace {

using test::Files;

const Files V1 = {{"db", "version one"}};

class RefreshTest : public ::testing::Test {
protected:
    test::FlowEnv env;
    RefreshResult refresh() { return run_sync(flow_refresh(env.ctx())); }
};

TEST_F(RefreshTest, ReturnsWhoIAmTheStatusesInServerOrderAndTheSessions) {
    auto b = env.add_world("Beta", V1);
    auto a = env.add_world("Alfa");
    env.write_world("Beta", V1);
    env.server.start_session("Bruno", "2024-05-01T18:30:00+00:00");

    auto r = refresh();

    EXPECT_EQ(r.me.name(), "Ana");
    ASSERT_EQ(r.statuses.size(), 2u);
    EXPECT_EQ(r.statuses[0].world.id(), b);
    EXPECT_EQ(r.statuses[0].code, StatusCode::synced);
    EXPECT_EQ(r.statuses[1].world.id(), a);
    EXPECT_EQ(r.statuses[1].code, StatusCode::server_empty);
    ASSERT_EQ(r.sessions.size(), 1u);
    EXPECT_EQ(r.sessions[0].name(), "Bruno");
    EXPECT_TRUE(env.state.get(b).has_value()) << "the identical copy was adopted";
}

TEST_F(RefreshTest, ASessionStartedNowCarriesAnHourTheClientReads) {
    env.server.start_session("Bruno");  // started at the server's own clock, in local time

    auto r = refresh();

    ASSERT_EQ(r.sessions.size(), 1u);
    const std::string at = r.sessions[0].started_at();
    // ISO 8601 with a numeric offset: anything else (a zone's name) is shown as the raw text.
    EXPECT_TRUE(std::regex_match(at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
        << at;
    EXPECT_TRUE(std::regex_match(_hhmm(at), std::regex(R"(\d\d:\d\d)"))) << _hhmm(at);
}

TEST_F(RefreshTest, TheAdoptionAloneWaitsForTheTurnAndReadsTheStateAfresh) {
    auto b = env.add_world("Beta", V1);
    env.write_world("Beta", V1);
    auto ctx = env.ctx();
    int asked = 0;
    ctx.take_turn = [&] {
        ++asked;
        return false;  // a play session of another process holds the worlds
    };
    auto r = run_sync(flow_refresh(ctx));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(r.adoption_waits);
    EXPECT_EQ(r.statuses.at(0).code, StatusCode::synced);
    EXPECT_FALSE(env.state.get(b).has_value());
    EXPECT_FALSE(std::filesystem::exists(env.state.path()));

    // The session recorded the world meanwhile: taking the turn reads its record, which stands.
    const auto sha = env.listed(b)["latest"]["content_sha256"].get<std::string>();
    config::State session = config::State::load(env.state.path());
    session.set(b, "Beta", "20240501_181500", sha);
    ctx.take_turn = [&] {
        ++asked;
        env.state.reload();
        return true;
    };
    test::ReplaceCounter writes(env.app, "state.json");
    r = run_sync(flow_refresh(ctx));
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(r.adoption_waits);
    EXPECT_EQ(writes.take(), 0) << "the session's record was written over";
    EXPECT_TRUE(env.state.get(b).has_value());
}

TEST_F(RefreshTest, AFailedSessionsRequestGivesNoSessions) {
    env.server.start_session("Bruno");
    env.server.faults().add("GET", "/api/v1/sessions",
                            devserver::Fault::answer(503, "x", "text/plain"));
    auto r = refresh();
    EXPECT_TRUE(r.sessions.empty());
}

TEST_F(RefreshTest, AMalformedSessionsAnswerEndsTheFlow) {
    env.server.faults().add("GET", "/api/v1/sessions", devserver::Fault::malformed());
    EXPECT_THROW(refresh(), BadAnswerError);
}

TEST_F(RefreshTest, AFailureOfTheFirstStepsEndsTheFlowThere) {
    struct Case {
        const char* what;
        const char* path;
        std::size_t requests;  // how many the server saw before the flow ended
    };
    const Case cases[] = {{"me fails", "/api/v1/me", 1}, {"worlds fail", "/api/v1/worlds", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        env.server.clear_requests();
        env.server.faults().add("GET", c.path, devserver::Fault::answer(500, "x", "text/plain"));
        EXPECT_THROW(refresh(), api::ApiError);
        EXPECT_EQ(env.server.requests().size(), c.requests);
    }
}

TEST_F(RefreshTest, ARefusedTokenIsTheServersMessage) {
    api::Api stranger(env.server.url(), "nadie");
    Ctx ctx{env.cfg, env.state, stranger, env.ui};
    try {
        run_sync(flow_refresh(ctx));
        FAIL();
    } catch (const api::ApiError& e) {
        EXPECT_EQ(e.status(), 401);
    }
}

}  // namespace
}  // namespace brm::flows
