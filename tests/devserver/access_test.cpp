// Who may call what: tokens, hidden worlds, and the header every answer carries.

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>

#include "fixture.h"

namespace brm::devserver::test {
namespace {

using AccessTest = ServerTest;

TEST_F(AccessTest, EndpointsDemandAKnownBearerToken) {
    const int id = server->add_world("Brasmere");
    const auto v = server->add_version_files(id, {{"a.txt", "abc"}});
    const std::string w = "/api/v1/worlds/" + std::to_string(id);
    const std::string paths[] = {"/api/v1/me", "/api/v1/worlds", w + "/versions",
                                 w + "/versions/" + v["stamp"].get<std::string>() + "/archive",
                                 "/api/v1/sessions"};
    const httplib::Headers bad[] = {
        {},
        {{"Authorization", "Bearer otro-token"}},
        {{"Authorization", std::string("bearer ") + ANA}},
        {{"Authorization", ANA}},
        {{"Authorization", std::string("Bearer ") + ANA + "x"}},
    };
    auto c = client();
    for (const auto& path : paths) {
        for (const auto& headers : bad) {
            SCOPED_TRACE(path + " with " +
                         (headers.empty() ? "no header" : headers.begin()->second));
            auto r = c.Get(path, headers);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 401);
        }
        SCOPED_TRACE(path);
        EXPECT_EQ(get(path)->status, 200);
    }
    const std::vector<std::string> posts = {"/api/v1/sessions/start", "/api/v1/sessions/end",
                                            w + "/precheck"};
    for (const auto& path : posts) {
        SCOPED_TRACE(path);
        EXPECT_EQ(c.Post(path, "{}", "application/json")->status, 401);
    }
    EXPECT_EQ(upload(id, zip_of({{"a", "b"}}), "", false, "otro")->status, 401);
    EXPECT_TRUE(server->versions(id).size() == 1);
}

// A hidden world answers like one that does not exist, so its name and existence stay unknown.
TEST_F(AccessTest, HiddenWorldIsNotListedAndItsEndpointsAnswerLikeAnUnknownOne) {
    const int open = server->add_world("Abierto");
    const int hidden = server->add_world("Privado", "Grupo", {"Ana"});
    const auto v = server->add_version_files(hidden, {{"a.txt", "abc"}});
    auto names = [&](const std::string& token) {
        std::vector<std::string> out;
        const auto answer = body_of(get("/api/v1/worlds", token));
        for (const auto& w : answer["worlds"]) {
            out.push_back(w["name"]);
        }
        return out;
    };
    EXPECT_EQ(names(ANA), (std::vector<std::string>{"Abierto", "Privado"}));
    EXPECT_EQ(names(BRUNO), (std::vector<std::string>{"Abierto"}));

    const std::string w = "/api/v1/worlds/" + std::to_string(hidden);
    auto versions = get(w + "/versions", BRUNO);
    EXPECT_EQ(versions->status, 404);
    EXPECT_EQ(body_of(versions)["detail"].get<std::string>().find("Privado"), std::string::npos);
    EXPECT_EQ(get(w + "/versions/" + v["stamp"].get<std::string>() + "/archive", BRUNO)->status,
              404);
    const nlohmann::json pre = {{"base_stamp", nullptr},
                                {"content_size", 1},
                                {"content_sha256", std::string(64, '0')},
                                {"format", "folder"}};
    EXPECT_EQ(post_json(w + "/precheck", pre, BRUNO)->status, 404);
    EXPECT_EQ(upload(hidden, zip_of({{"b.txt", "x"}}), "", true, BRUNO)->status, 404);
    EXPECT_EQ(server->versions(hidden).size(), 1u);
    EXPECT_EQ(get("/api/v1/worlds/" + std::to_string(open) + "/versions", BRUNO)->status, 200);
}

TEST_F(AccessTest, UnknownWorldsVersionsAndPathsAnswer404WithADetail) {
    const int id = server->add_world("Brasmere");
    const std::string paths[] = {
        "/api/v1/worlds/999/versions",
        "/api/v1/worlds/" + std::to_string(id) + "/versions/20240101_000000/archive",
        "/api/v1/worlds/" + std::to_string(id) + "/versions/..%2F..%2Fstore.json/archive",
        "/api/v1/nada",
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        auto r = get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404);
        EXPECT_TRUE(body_of(r)["detail"].is_string());
    }
}

TEST_F(AccessTest, ClientVersionHeaderOnEveryAnswerOnceAReleaseIsSet) {
    const std::string paths[] = {"/api/v1/me", "/api/v1/nada", "/api/v1/client", "/descargar"};
    for (const auto& path : paths) {
        auto r = client().Get(path);  // no token: 401s and 404s included
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->has_header(VERSION_HEADER)) << path;
    }
    brm::test::write_file(dir_.path() / "cliente.exe", "MZ binario");
    server->set_client_release({"1.6.0", dir_.path() / "cliente.exe"});
    for (const auto& path : paths) {
        auto r = client().Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->get_header_value(VERSION_HEADER), "1.6.0") << path << " " << r->status;
    }
    server->faults().add("GET", "/api/v1/me", Fault::answer(500, "roto", "text/plain"));
    EXPECT_EQ(get("/api/v1/me")->get_header_value(VERSION_HEADER), "1.6.0");
}

TEST_F(AccessTest, PlaySessionsListOthersAndEndPerUser) {
    brm::test::ScopedEnv tz("TZ", "UTC");
    tzset();
    server->set_clock([] { return std::chrono::system_clock::from_time_t(1714588200); });
    auto start = [&](const std::string& token) {
        auto r = client().Post("/api/v1/sessions/start", auth(token), "", "application/json");
        EXPECT_EQ(r->status, 200);
        std::vector<std::string> out;
        const auto answer = body_of(r);
        for (const auto& s : answer["others"])
            out.push_back(s["name"]);
        return out;
    };
    EXPECT_TRUE(start(ANA).empty());
    EXPECT_EQ(start(BRUNO), std::vector<std::string>{"Ana"});
    // Starting again does not count the caller twice or list them among the others.
    EXPECT_EQ(start(ANA), std::vector<std::string>{"Bruno"});
    const auto listed = body_of(get("/api/v1/sessions"))["sessions"];
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["name"], "Bruno");
    EXPECT_EQ(listed[0]["started_at"], "2024-05-01T18:30:00+00:00");
    EXPECT_EQ(client().Post("/api/v1/sessions/end", auth(ANA), "", "text/plain")->status, 200);
    EXPECT_EQ(body_of(get("/api/v1/sessions"))["sessions"].size(), 1u);
    EXPECT_EQ(server->sessions()[0]["name"], "Bruno");
}

TEST_F(AccessTest, ASessionsStartIsLocalTimeWithItsNumericOffset) {
    struct Case {
        const char* tz;
        const char* started_at;
    };
    // 2024-05-01 18:30 UTC; the offset is worked out from the local time, west and half hours.
    const Case cases[] = {{"UTC", "2024-05-01T18:30:00+00:00"},
                          {"ART3", "2024-05-01T15:30:00-03:00"},
                          {"IST-5:30", "2024-05-02T00:00:00+05:30"},
                          {"NST3:30", "2024-05-01T15:00:00-03:30"}};
    server->set_clock([] { return std::chrono::system_clock::from_time_t(1714588200); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        brm::test::ScopedEnv tz("TZ", c.tz);
        tzset();
        server->start_session("Bruno");
        const auto listed = body_of(get("/api/v1/sessions"))["sessions"];
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0]["started_at"], c.started_at);
        server->end_session("Bruno");
    }
    tzset();
}

TEST_F(AccessTest, SessionNeverEndedExpiresAfterTwelveHours) {
    auto now = std::make_shared<std::atomic<std::time_t>>(1714588200);
    server->set_clock([now] { return std::chrono::system_clock::from_time_t(now->load()); });
    server->start_session("Bruno");
    *now += 11 * 3600;
    EXPECT_EQ(body_of(get("/api/v1/sessions"))["sessions"].size(), 1u);
    *now += 2 * 3600;
    EXPECT_TRUE(body_of(get("/api/v1/sessions"))["sessions"].empty());
    auto r = client().Post("/api/v1/sessions/start", auth(ANA), "", "application/json");
    EXPECT_TRUE(body_of(r)["others"].empty());
}

// Ana plays; what Bruno is shown of her session and of her group's world once the operator has
// changed groups, sharing or users (after her session started).
TEST_F(AccessTest, PlaySessionsAndWorldsReachOnlyWhoSharesAGroupOrAWorld) {
    struct Case {
        const char* name;
        std::function<void(Server&, int world)> change;
        bool sees_world;
        bool sees_session;
        int status = 200;  // of Bruno's requests
    } cases[] = {
        {"nobody in a group: the common one", [](Server&, int) {}, false, true},
        {"Bruno joins Ana's group later",
         [](Server& s, int) {
             s.add_to_group("Vikingos", "Ana");
             s.add_to_group("Vikingos", "Bruno");
         },
         true, true},
        {"only Ana in a group", [](Server& s, int) { s.add_to_group("Vikingos", "Ana"); }, false,
         false},
        {"each in a group of their own",
         [](Server& s, int) {
             s.add_to_group("Vikingos", "Ana");
             s.add_to_group("Otros", "Bruno");
         },
         false, false},
        {"the world is shared with Bruno later",
         [](Server& s, int world) {
             s.add_to_group("Vikingos", "Ana");
             s.add_to_group("Otros", "Bruno");
             s.share_world(world, "Vikingos", {"Bruno"});
         },
         true, true},
        {"Bruno leaves the group",
         [](Server& s, int) {
             s.add_to_group("Vikingos", "Ana");
             s.add_to_group("Vikingos", "Bruno");
             s.remove_from_group("Vikingos", "Bruno");
         },
         false, false},
        {"Ana disabled",
         [](Server& s, int) {
             s.add_to_group("Vikingos", "Ana");
             s.add_to_group("Vikingos", "Bruno");
             s.disable_user("Ana");
         },
         true, false},
        {"Bruno disabled", [](Server& s, int) { s.disable_user("Bruno"); }, false, false, 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart_empty();
        server->add_group("Vikingos");
        server->add_group("Otros");
        const int world = server->add_world("Del grupo", "Vikingos");
        ASSERT_EQ(client().Post("/api/v1/sessions/start", auth(ANA), "", "")->status, 200);
        c.change(*server, world);

        auto listed = get("/api/v1/sessions", BRUNO);
        ASSERT_EQ(listed->status, c.status);
        auto worlds = get("/api/v1/worlds", BRUNO);
        auto started = client().Post("/api/v1/sessions/start", auth(BRUNO), "", "");
        auto versions = get("/api/v1/worlds/" + std::to_string(world) + "/versions", BRUNO);
        if (c.status != 200) {
            EXPECT_EQ(started->status, c.status);
            continue;
        }
        EXPECT_EQ(body_of(listed)["sessions"].size(), c.sees_session ? 1u : 0u);
        EXPECT_EQ(body_of(started)["others"].size(), c.sees_session ? 1u : 0u);
        EXPECT_EQ(body_of(worlds)["worlds"].size(), c.sees_world ? 1u : 0u);
        EXPECT_EQ(versions->status, c.sees_world ? 200 : 404);
        // Ana is shown Bruno's session by the same rule, unless she can no longer ask.
        auto hers = get("/api/v1/sessions", ANA);
        if (hers->status == 200) {
            EXPECT_EQ(body_of(hers)["sessions"].size(), c.sees_session ? 2u : 1u);
        }
    }
}

// A disabled user keeps their groups for the day they come back; a revoked token alone keeps
// the user, who may get a new one.
TEST_F(AccessTest, DisabledUsersComeBackWithTheirGroupsAndRevokedOnesStay) {
    server->add_group("Vikingos");
    server->add_to_group("Vikingos", "Bruno");
    const int world = server->add_world("Del grupo", "Vikingos");
    EXPECT_EQ(server->revoke_tokens("Bruno"), 1);
    EXPECT_EQ(server->users(), (std::vector<std::string>{"Ana", "Bruno"}));
    EXPECT_EQ(server->disable_user("Bruno"), 0);
    EXPECT_EQ(server->users(), std::vector<std::string>{"Ana"});
    EXPECT_FALSE(server->disable_user("Bruno")) << "already disabled";
    restart();
    server->add_user("token-nuevo", "Bruno");
    EXPECT_EQ(get("/api/v1/worlds/" + std::to_string(world) + "/versions", "token-nuevo")->status,
              200);
    EXPECT_EQ(get("/api/v1/me", BRUNO)->status, 401);
}

}  // namespace
}  // namespace brm::devserver::test
