// The set-up the README gives operators, for real: nginx with the repo's configuration in
// front of brasmere-server, TLS from a test certificate authority, the client's own API code
// on the other side.

#include <chrono>
#include <regex>

#include "fixture.h"
#include "server/api.h"
#include "support/child_process.h"
#include "support/https_proxy.h"
#include "support/temp_dir.h"

namespace brm::devserver::test {
namespace {

namespace fs = std::filesystem;
using brm::test::HttpsProxy;
using brm::test::shell;
using brm::test::TestCa;

std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

TEST(ProxyTest, TheClientReachesTheServerThroughNginxOverHttpsOnly) {
    if (brm::test::nginx_program().empty())
        GTEST_SKIP() << "Sin nginx: la prueba del proxy no corre.";
    brm::test::TempDir dir;
    const TestCa ca(dir.path());
    ASSERT_TRUE(fs::exists(ca.cert)) << "openssl no hizo el certificado";
    const fs::path data = dir.path() / "datos";
    const std::string srv = std::string("'") + BRM_SERVER_EXE + "'";
    const std::string made = shell(srv + " usuario agregar Ana --datos " + quoted(data));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(made, m, std::regex("token: (\\w+)"))) << made;
    const std::string token = m[1];
    shell(srv + " mundo crear Brasmere --datos " + quoted(data));
    brm::test::write_file(dir.path() / "mundos" / "Brasmere" / "db" / "world.db",
                          std::string(3000, 'v'));
    shell(srv + " mundo cargar 1 " + quoted(dir.path() / "mundos" / "Brasmere") + " --datos " +
          quoted(data));

    // The system picks the server's port, and its line names it.
    brm::test::ChildProcess server(
        {BRM_SERVER_EXE, "servir", "--datos", data.string(), "--puerto", "0"});
    const std::string listening = server.read_line(std::chrono::seconds(60)).value_or("");
    ASSERT_TRUE(
        std::regex_match(listening, m, std::regex(R"(Escuchando en http://127\.0\.0\.1:(\d+))")))
        << listening;
    const int upstream = std::stoi(m[1].str());
    const HttpsProxy proxy(dir.path() / "nginx", upstream, ca);
    ASSERT_TRUE(proxy.running()) << proxy.why_not();

    const std::string url = proxy.url();
    api::Api client(url, token, 20, ca.ca);
    EXPECT_EQ(client.me().record()["name"], "Ana");
    const auto worlds = client.worlds();
    ASSERT_EQ(worlds.size(), 1u);
    const auto latest = worlds[0].record()["latest"];
    const fs::path got = dir.path() / "bajado.zip";
    EXPECT_EQ(client.download(1, latest["stamp"].get<std::string>(), got),
              latest["archive_sha256"].get<std::string>());

    // A certificate the client's authorities never signed is refused.
    brm::test::TempDir other;
    const TestCa stranger(other.path());
    api::Api untrusting(url, token, 20, stranger.ca);
    EXPECT_THROW(untrusting.me(), api::ApiError);

    // Many ranges in one request get the whole body once, never a multiple of it.
    httplib::SSLClient raw("localhost", proxy.port());
    raw.set_ca_cert_path(ca.ca.string());
    const std::string archive = "/api/v1/worlds/1/versions/" +
                                latest["stamp"].get<std::string>() + "/archive";
    auto ranged = raw.Get(archive, {{"Authorization", "Bearer " + token},
                                    {"Range", "bytes=0-10,0-10,0-10,0-10"}});
    ASSERT_TRUE(ranged);
    EXPECT_EQ(ranged->status, 200);
    EXPECT_EQ(ranged->body.size(), latest["archive_size"].get<std::size_t>());
}

}  // namespace
}  // namespace brm::devserver::test
