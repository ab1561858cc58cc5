// Who may call what: tokens, hidden worlds, and the header every answer carries.

#include <atomic>
#include <ctime>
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

}  // namespace
}  // namespace brm::devserver::test
