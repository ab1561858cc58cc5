// The published client: update information, the executable download and the download page.

#include "fixture.h"

namespace brm::devserver::test {
namespace {

using ReleaseTest = ServerTest;

TEST_F(ReleaseTest, NoReleaseAnswers404) {
    auto r = client().Get("/api/v1/client");
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(client().Get(DEFAULT_EXE_PATH)->status, 404);
    EXPECT_EQ(client().Get("/descargar")->status, 200);
}

TEST_F(ReleaseTest, UpdateInformationNamesTheExecutableThatIsServed) {
    const std::string exe = "MZ" + std::string(5000, 'q');
    brm::test::write_file(dir_.path() / "nuevo.exe", exe);
    ClientRelease rel;
    rel.version = "1.7.0";
    rel.exe = dir_.path() / "nuevo.exe";
    rel.changelog = {{"1.7.0", {"Arreglo A", "Arreglo B"}}, {"1.6.0", {}}};
    server->set_client_release(rel);

    auto info = client().Get("/api/v1/client");  // no token
    ASSERT_EQ(info->status, 200);
    const auto j = body_of(info);
    EXPECT_EQ(j["version"], "1.7.0");
    EXPECT_EQ(j["path"], DEFAULT_EXE_PATH);
    EXPECT_EQ(j["sha256"], sha256_hex(exe));
    EXPECT_EQ(j["changelog"][0]["changes"][1], "Arreglo B");
    EXPECT_TRUE(j["changelog"][1]["changes"].empty());

    auto download = client().Get(j["path"].get<std::string>());
    ASSERT_EQ(download->status, 200);
    EXPECT_EQ(download->body, exe);
    auto page = client().Get("/descargar");
    EXPECT_NE(page->body.find(DEFAULT_EXE_PATH), std::string::npos);
    EXPECT_NE(page->body.find("1.7.0"), std::string::npos);

    // The executable is the server's own copy: changing the original does not change it.
    brm::test::write_file(dir_.path() / "nuevo.exe", "otro");
    EXPECT_EQ(client().Get(DEFAULT_EXE_PATH)->body, exe);
    restart();
    EXPECT_EQ(body_of(client().Get("/api/v1/client"))["sha256"], sha256_hex(exe));
    EXPECT_EQ(client().Get(DEFAULT_EXE_PATH)->body, exe);
}

TEST_F(ReleaseTest, OverriddenInformationAndOwnPath) {
    brm::test::write_file(dir_.path() / "c.exe", "bin");
    ClientRelease rel;
    rel.version = "2.0.0";
    rel.exe = dir_.path() / "c.exe";
    rel.path = "/files/c.exe";
    rel.info_override = Record{{"version", "2.0.0"}};  // no sha256, no path
    server->set_client_release(rel);
    EXPECT_EQ(body_of(client().Get("/api/v1/client")), (nlohmann::json{{"version", "2.0.0"}}));
    EXPECT_EQ(client().Get("/files/c.exe")->body, "bin");
    EXPECT_EQ(client().Get(DEFAULT_EXE_PATH)->status, 404);
    EXPECT_EQ(client().Get("/api/v1/me")->get_header_value(VERSION_HEADER), "2.0.0");
    server->clear_client_release();
    EXPECT_FALSE(client().Get("/api/v1/me")->has_header(VERSION_HEADER));
}

}  // namespace
}  // namespace brm::devserver::test
