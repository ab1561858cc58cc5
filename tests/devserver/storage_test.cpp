// What the server keeps on disk, and how it describes the archives it stores.

#include <fstream>

#include "core/errors.h"
#include "fixture.h"
#include "support/temp_dir.h"

namespace brm::devserver::test {
namespace {

using StorageTest = ServerTest;

TEST_F(StorageTest, RestartedServerKeepsUsersWorldsVersionsAndArchives) {
    const int id = server->add_world("Brasmere", "Vikingos", {"Ana"});
    auto up = upload(id, zip_of({{"world.db", "datos"}, {"world.fwl", "meta"}}));
    ASSERT_EQ(up->status, 200) << up->body;
    const auto stored = body_of(up)["version"];
    const auto worlds_before = body_of(get("/api/v1/worlds"));

    restart();

    EXPECT_EQ(body_of(get("/api/v1/worlds")), worlds_before);
    EXPECT_EQ(body_of(get("/api/v1/me"))["name"], "Ana");
    EXPECT_EQ(get("/api/v1/worlds/" + std::to_string(id) + "/versions", BRUNO)->status, 404);
    auto archive = get("/api/v1/worlds/" + std::to_string(id) + "/versions/" +
                       stored["stamp"].get<std::string>() + "/archive?purpose=sync");
    ASSERT_EQ(archive->status, 200);
    EXPECT_EQ(sha256_hex(archive->body), stored["archive_sha256"]);
    EXPECT_EQ(archive->body.size(), stored["archive_size"].get<std::size_t>());
    // A new world after the restart does not reuse an id.
    EXPECT_GT(server->add_world("Otro"), id);
}

TEST_F(StorageTest, TokensAreNotWrittenInClear) {
    server->add_world("Brasmere");
    const std::string file = brm::test::read_file(data() / "store.json");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.find(ANA), std::string::npos);
    EXPECT_EQ(file.find(BRUNO), std::string::npos);
}

TEST_F(StorageTest, DamagedStoreFileIsReportedNotReplaced) {
    server->stop();
    for (const std::string damaged : {"{ roto", "[]", R"({"worlds":[{"id":"uno"}]})"}) {
        SCOPED_TRACE(damaged);
        brm::test::write_file(data() / "store.json", damaged);
        EXPECT_THROW(Server(Options{data()}), brm::FsError);
        EXPECT_EQ(brm::test::read_file(data() / "store.json"), damaged);
    }
}

// The fingerprint must be the client's: the same vectors the client computes for a world.
TEST_F(StorageTest, ArchiveIsDescribedTheWayTheClientMeasuresAWorld) {
    struct Case {
        const char* what;
        Files files;
        const char* content_sha256;
        std::uint64_t content_size;
        const char* format;
    };
    const Case cases[] = {
        {"one file",
         {{"a.txt", "abc"}},
         "a753b67c2b5c618c87fb544fcca325ccc77777132626e3f3214223c23123ac69",
         3,
         "folder"},
        {"with an empty file in a subfolder",
         {{"a.txt", "abc"}, {"sub/b.bin", ""}},
         "3dd0bf26adff0a4f9b77140a6323eb95928128fea3ecd3b73820a494a234d08f",
         3,
         "folder"},
        {"entry order does not matter",
         {{"sub/b.bin", ""}, {"a.txt", "abc"}},
         "3dd0bf26adff0a4f9b77140a6323eb95928128fea3ecd3b73820a494a234d08f",
         3,
         "folder"},
        {"minimap caches are not content",
         {{"a.txt", "abc"}, {"cacheMinimap_1", "zzz"}},
         "a753b67c2b5c618c87fb544fcca325ccc77777132626e3f3214223c23123ac69",
         3,
         "folder"},
        {"backslash separators",
         {{"a.txt", "abc"}, {"sub\\b.bin", ""}},
         "3dd0bf26adff0a4f9b77140a6323eb95928128fea3ecd3b73820a494a234d08f",
         3,
         "folder"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int id = server->add_world("Mundo" + std::to_string(++n));
        auto up = upload(id, zip_of(c.files));
        ASSERT_EQ(up->status, 200) << up->body;
        const auto v = body_of(up)["version"];
        EXPECT_EQ(v["content_sha256"], c.content_sha256);
        EXPECT_EQ(v["content_size"], c.content_size);
        EXPECT_EQ(v["format"], c.format);
    }
}

TEST_F(StorageTest, LegacyArchiveIsRecognisedAndRecordHasEveryMember) {
    const int id = server->add_world("Viejo");
    const std::string zip = zip_of({{"world.db", "db"}, {"world.fwl", "fwl"}});
    auto up = upload(id, zip);
    ASSERT_EQ(up->status, 200) << up->body;
    const auto v = nlohmann::ordered_json::parse(up->body)["version"];
    EXPECT_EQ(v["format"], "legacy");
    EXPECT_EQ(v["uploaded_by"], "Ana");
    EXPECT_EQ(v["archive_sha256"], sha256_hex(zip));
    EXPECT_EQ(v["archive_size"], zip.size());
    EXPECT_EQ(v["content_size"], 5);
    std::vector<std::string> keys;
    for (const auto& [k, _] : v.items())
        keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"stamp", "content_sha256", "content_size", "archive_size",
                                        "archive_sha256", "format", "uploaded_by"}));
}

TEST_F(StorageTest, UnsafeOrUnreadableArchivesAreRefusedAndNothingIsStored) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"parent folder", zip_of({{"../x", "a"}})},
        {"deeper parent", zip_of({{"a/../../x", "a"}})},
        {"absolute path", zip_of({{"/x", "a"}})},
        {"drive letter", zip_of({{"C:x", "a"}})},
        {"absolute with backslash", zip_of({{"\\x", "a"}})},
        {"no content at all", zip_of({})},
        {"only minimap caches", zip_of({{"cacheMinimap", "a"}})},
        {"not a zip", "esto no es un zip"},
    };
    const int id = server->add_world("Brasmere");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto up = upload(id, c.bytes);
        ASSERT_TRUE(up);
        EXPECT_EQ(up->status, 400);
        EXPECT_TRUE(body_of(up)["detail"].is_string());
    }
    EXPECT_TRUE(server->versions(id).empty());
    EXPECT_FALSE(std::filesystem::exists(data() / "archives" / std::to_string(id)) &&
                 !std::filesystem::is_empty(data() / "archives" / std::to_string(id)));
    // Nothing the checks unpacked is left behind, inside the data folder or outside it.
    EXPECT_FALSE(std::filesystem::exists(data() / "x"));
    EXPECT_TRUE(!std::filesystem::exists(data() / "tmp") ||
                std::filesystem::is_empty(data() / "tmp"));
}

TEST_F(StorageTest, HostileArchiveCanBeStoredOnPurposeForClientTests) {
    const int id = server->add_world("Trampa");
    NewVersion v;
    v.check_entries = false;
    v.content_sha256 = std::string(64, 'a');
    const auto rec = server->add_version_files(id, {{"../fuera.txt", "x"}}, v);
    EXPECT_EQ(rec["content_sha256"], std::string(64, 'a'));
    auto archive = get("/api/v1/worlds/" + std::to_string(id) + "/versions/" +
                       rec["stamp"].get<std::string>() + "/archive");
    ASSERT_EQ(archive->status, 200);
    EXPECT_EQ(sha256_hex(archive->body), rec["archive_sha256"]);
    EXPECT_THROW(server->add_version_files(id, {{"../fuera.txt", "x"}}), brm::ArchiveError);

    // Even an empty file, for a client that must cope with an empty download.
    brm::test::write_file(dir_.path() / "vacio.zip", "");
    const auto empty = server->add_version_zip(id, dir_.path() / "vacio.zip", v);
    EXPECT_EQ(empty["archive_size"], 0);
    auto body = get("/api/v1/worlds/" + std::to_string(id) + "/versions/" +
                    empty["stamp"].get<std::string>() + "/archive");
    ASSERT_TRUE(body);
    EXPECT_EQ(body->status, 200);
    EXPECT_EQ(body->body, "");
}

}  // namespace
}  // namespace brm::devserver::test
