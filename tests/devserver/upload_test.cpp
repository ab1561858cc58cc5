// Uploads and prechecks: new stamps, identical content, warnings and the 409 for an old base.

#include <set>
#include <thread>

#include "fixture.h"
#include "store/zip_writer.h"

namespace brm::devserver::test {
namespace {

class UploadTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        world = server->add_world("Brasmere");
        // 2024-03-05 21:07:12 in UTC; stamps are local time, so pin the zone.
        server->set_clock([this] { return std::chrono::system_clock::from_time_t(now); });
    }

    nlohmann::json precheck(const nlohmann::json& base, std::uint64_t size, const std::string& sha,
                            const std::string& format = "folder") {
        const nlohmann::json body = {{"base_stamp", base},
                                     {"content_size", size},
                                     {"content_sha256", sha},
                                     {"format", format}};
        auto r = post_json("/api/v1/worlds/" + std::to_string(world) + "/precheck", body);
        EXPECT_EQ(r->status, 200) << r->body;
        return body_of(r);
    }

    // zip_of writes one shared file; threads need archives of their own.
    std::string zip_of_unique(int i) {
        const auto path = dir_.path() / ("u" + std::to_string(i) + ".zip");
        local::ZipWriter w(path);
        const std::string content = "contenido " + std::to_string(i);
        w.begin_entry("a.txt");
        w.write(content.data(), content.size());
        w.end_entry();
        w.finish();
        return brm::test::read_file(path);
    }

    brm::test::ScopedEnv tz{"TZ", "UTC"};
    int world = 0;
    std::time_t now = 1709672832;
};

TEST_F(UploadTest, NewStampsAreUniqueAndNeverBeforeTheLatest) {
    tzset();
    auto stamp_of_upload = [&](const std::string& content, const std::string& base) {
        auto r = upload(world, zip_of({{"a.txt", content}}), base, true);
        EXPECT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(body_of(r)["status"], "stored");
        return body_of(r)["version"]["stamp"].get<std::string>();
    };
    const auto first = stamp_of_upload("1", "");
    EXPECT_EQ(first, "20240305_210712");
    // Same second: the next free second.
    EXPECT_EQ(stamp_of_upload("2", first), "20240305_210713");
    EXPECT_EQ(stamp_of_upload("3", "20240305_210713"), "20240305_210714");
    // A clock that went back still gives a stamp after the latest, so "newest first" holds.
    now -= 3600;
    EXPECT_EQ(stamp_of_upload("4", "20240305_210714"), "20240305_210715");
    now += 7200;
    EXPECT_EQ(stamp_of_upload("5", "20240305_210715"), "20240305_220712");

    std::vector<std::string> listed;
    const auto answer = body_of(get("/api/v1/worlds/" + std::to_string(world) + "/versions"));
    for (const auto& v : answer["versions"]) {
        listed.push_back(v["stamp"]);
    }
    EXPECT_EQ(listed,
              (std::vector<std::string>{"20240305_220712", "20240305_210715", "20240305_210714",
                                        "20240305_210713", "20240305_210712"}));
    EXPECT_EQ(body_of(get("/api/v1/worlds"))["worlds"][0]["latest"]["stamp"], "20240305_220712");
}

TEST_F(UploadTest, StampAfterClocksGoBackStillSortsAfterTheLatest) {
    // Central European time: on 2024-10-27 at 01:00 UTC local 03:00 becomes 02:00 again.
    brm::test::ScopedEnv cet("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    now = 1729989000;  // 00:30 UTC, 02:30 summer time
    const auto before = body_of(upload(world, zip_of({{"a.txt", "1"}})))["version"]["stamp"];
    EXPECT_EQ(before, "20241027_023000");
    now = 1729991400;  // 01:10 UTC, 02:10 winter time: an earlier-looking stamp
    auto after = upload(world, zip_of({{"a.txt", "2"}}), before, false);
    ASSERT_EQ(after->status, 200) << after->body;
    EXPECT_GT(body_of(after)["version"]["stamp"].get<std::string>(), before.get<std::string>());
}

TEST_F(UploadTest, ConcurrentUploadsInOneSecondGetDistinctStamps) {
    tzset();
    std::vector<std::thread> threads;
    std::vector<int> status(8, 0);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            auto r = upload(world, zip_of_unique(i), "", true);
            status[i] = r ? r->status : -1;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(status, std::vector<int>(8, 200));
    std::set<std::string> stamps;
    for (const auto& v : server->versions(world))
        stamps.insert(v["stamp"].get<std::string>());
    EXPECT_EQ(stamps.size(), 8u);
    EXPECT_EQ(*stamps.begin(), "20240305_210712");
    EXPECT_EQ(*stamps.rbegin(), "20240305_210719");
}

TEST_F(UploadTest, SameContentAsTheLatestIsNotStoredAgain) {
    tzset();
    const auto first =
        body_of(upload(world, zip_of({{"a.txt", "abc"}, {"b.txt", "x"}})))["version"];
    // The same content packed in another entry order is the same world.
    auto again = upload(world, zip_of({{"b.txt", "x"}, {"a.txt", "abc"}}), "", false);
    ASSERT_EQ(again->status, 200) << again->body;
    EXPECT_EQ(body_of(again)["status"], "identical");
    EXPECT_EQ(body_of(again)["version"], first);
    EXPECT_EQ(server->versions(world).size(), 1u);

    const auto pre = precheck(nullptr, 4, first["content_sha256"]);
    EXPECT_EQ(pre["identical"], true);
    EXPECT_EQ(pre["latest"], first);
    EXPECT_TRUE(pre["warnings"].empty());
}

TEST_F(UploadTest, PrecheckWarnings) {
    tzset();
    const auto latest =
        body_of(upload(world, zip_of({{"a.txt", std::string(1000, 'x')}})))["version"];
    const std::string stamp = latest["stamp"];
    const std::string other_sha(64, 'b');
    struct Case {
        const char* what;
        nlohmann::json base;
        std::uint64_t size;
        std::string format;
        std::size_t warnings;
        const char* mentions;
    };
    const Case cases[] = {
        {"based on the latest, similar size", stamp, 900, "folder", 0, ""},
        {"based on an older version", "20240101_000000", 1000, "folder", 1, "más nueva"},
        {"no base while the server has versions", nullptr, 1000, "folder", 1, "no vino"},
        {"much smaller than the latest", stamp, 100, "folder", 1, "menos"},
        {"other format", stamp, 1000, "legacy", 1, "formato"},
        {"old base and much smaller", "20240101_000000", 10, "folder", 2, "menos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto pre = precheck(c.base, c.size, other_sha, c.format);
        EXPECT_EQ(pre["identical"], false);
        EXPECT_EQ(pre["latest"], latest);
        ASSERT_EQ(pre["warnings"].size(), c.warnings);
        if (c.warnings > 0) {
            const std::string all = pre["warnings"].dump();
            EXPECT_NE(all.find(c.mentions), std::string::npos) << all;
            for (const auto& w : pre["warnings"])
                EXPECT_TRUE(w["message"].is_string());
        }
    }
    // The first version of a world needs no confirmation.
    const int empty = server->add_world("Vacío");
    const nlohmann::json body = {{"base_stamp", nullptr},
                                 {"content_size", 5},
                                 {"content_sha256", other_sha},
                                 {"format", "folder"}};
    auto r = post_json("/api/v1/worlds/" + std::to_string(empty) + "/precheck", body);
    EXPECT_EQ(body_of(r)["identical"], false);
    EXPECT_TRUE(body_of(r)["latest"].is_null());
    EXPECT_TRUE(body_of(r)["warnings"].empty());
}

TEST_F(UploadTest, PrecheckRefusesABodyWithoutTheFields) {
    const std::string path = "/api/v1/worlds/" + std::to_string(world) + "/precheck";
    EXPECT_EQ(client().Post(path, auth(ANA), "no json", "application/json")->status, 400);
    EXPECT_EQ(post_json(path, {{"content_size", 1}})->status, 400);
}

TEST_F(UploadTest, UploadOnAnOlderBaseWithoutForceIsAConflict) {
    tzset();
    const auto v1 = body_of(upload(world, zip_of({{"a.txt", "uno"}})))["version"];
    now += 60;
    const auto v2 =
        body_of(upload(world, zip_of({{"a.txt", "dos"}}), v1["stamp"], false, BRUNO))["version"];
    ASSERT_EQ(server->versions(world).size(), 2u);

    const std::string zip = zip_of({{"a.txt", "tres"}});
    for (const char* base : {"20240305_210712", ""}) {  // v1's stamp, and no base at all
        SCOPED_TRACE(base);
        auto conflict = upload(world, zip, base, false);
        ASSERT_EQ(conflict->status, 409);
        const auto detail = body_of(conflict)["detail"];
        EXPECT_EQ(detail["latest"], v2);
        ASSERT_FALSE(detail["warnings"].empty());
        EXPECT_TRUE(detail["warnings"][0]["message"].is_string());
        EXPECT_EQ(server->versions(world).size(), 2u);
    }
    EXPECT_EQ(upload(world, zip, v2["stamp"], false)->status, 200);  // based on the latest
    now += 60;
    auto forced = upload(world, zip_of({{"a.txt", "cuatro"}}), v1["stamp"], true);
    ASSERT_EQ(forced->status, 200);
    EXPECT_EQ(body_of(forced)["status"], "stored");
    EXPECT_EQ(server->versions(world).size(), 4u);
}

TEST_F(UploadTest, UploadWithoutArchiveIsRefused) {
    httplib::MultipartFormDataItems items = {{"base_stamp", "", "", ""},
                                             {"force", "false", "", ""}};
    const std::string path = "/api/v1/worlds/" + std::to_string(world) + "/upload";
    EXPECT_EQ(client().Post(path, auth(ANA), items)->status, 400);
    EXPECT_EQ(client().Post(path, auth(ANA), "", "text/plain")->status, 400);
    EXPECT_TRUE(server->versions(world).empty());
}

TEST_F(UploadTest, RequestLogKeepsWhatTheClientSent) {
    tzset();
    server->clear_requests();
    upload(world, zip_of({{"a.txt", "abc"}}), "20240101_000000", false);
    get("/api/v1/worlds/" + std::to_string(world) + "/versions/x/archive?purpose=restore&b=%C3%B1");
    post_json("/api/v1/worlds/" + std::to_string(world) + "/precheck",
              {{"base_stamp", nullptr}, {"content_size", 3}, {"content_sha256", "x"}});
    const auto seen = server->requests();
    ASSERT_EQ(seen.size(), 3u);

    const auto& up = seen[0];
    EXPECT_EQ(up.method, "POST");
    EXPECT_EQ(up.path, "/api/v1/worlds/" + std::to_string(world) + "/upload");
    EXPECT_EQ(up.header("authorization"), std::string("Bearer ") + ANA);
    ASSERT_EQ(up.parts.size(), 3u);
    EXPECT_EQ(up.parts[0].name, "base_stamp");
    EXPECT_EQ(up.parts[0].value, "20240101_000000");
    EXPECT_EQ(up.parts[1].name, "force");
    EXPECT_EQ(up.parts[1].value, "false");
    EXPECT_EQ(up.parts[2].name, "archive");
    EXPECT_EQ(up.parts[2].filename, "Mundo.zip");
    EXPECT_EQ(up.parts[2].content_type, "application/zip");
    EXPECT_GT(up.parts[2].size, 0u);
    EXPECT_EQ(up.status, 200);

    EXPECT_EQ(seen[1].param("purpose"), "restore");
    EXPECT_EQ(seen[1].param("b"), "ñ");
    EXPECT_EQ(seen[1].status, 404);

    ASSERT_TRUE(seen[2].json);
    EXPECT_TRUE((*seen[2].json)["base_stamp"].is_null());
    std::vector<std::string> keys;
    for (const auto& [k, _] : seen[2].json->items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"base_stamp", "content_sha256", "content_size"}));
}

}  // namespace
}  // namespace brm::devserver::test
