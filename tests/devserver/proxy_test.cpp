// The set-up the README gives operators, for real: nginx with the repo's configuration in
// front of brasmere-server, TLS from a test certificate authority, the client's own API code
// on the other side.

#include <openssl/ssl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <regex>

#include "fixture.h"
#include "server/api.h"
#include "support/child_process.h"
#include "support/https_proxy.h"
#include "support/loopback.h"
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

// brasmere-server with one user and one world, on a port the system picks, and nginx in front.
class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (brm::test::nginx_program().empty())
            GTEST_SKIP() << "Sin nginx: la prueba del proxy no corre.";
        ca_ = std::make_unique<TestCa>(dir_.path());
        ASSERT_TRUE(fs::exists(ca_->cert)) << "openssl no hizo el certificado";
        const fs::path data = dir_.path() / "datos";
        const std::string srv = std::string("'") + BRM_SERVER_EXE + "'";
        const std::string made = shell(srv + " usuario agregar Ana --datos " + quoted(data));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(made, m, std::regex("token: (\\w+)"))) << made;
        token_ = m[1];
        shell(srv + " mundo crear Brasmere --datos " + quoted(data));
        brm::test::write_file(dir_.path() / "mundos" / "Brasmere" / "db" / "world.db",
                              std::string(3000, 'v'));
        shell(srv + " mundo cargar 1 " + quoted(dir_.path() / "mundos" / "Brasmere") +
              " --datos " + quoted(data));

        // The system picks the server's port, and its line names it.
        server_ = std::make_unique<brm::test::ChildProcess>(std::vector<std::string>{
            BRM_SERVER_EXE, "servir", "--datos", data.string(), "--puerto", "0"});
        const std::string listening = server_->read_line(std::chrono::seconds(60)).value_or("");
        ASSERT_TRUE(std::regex_match(listening, m,
                                     std::regex(R"(Escuchando en http://127\.0\.0\.1:(\d+))")))
            << listening;
        proxy_ = std::make_unique<HttpsProxy>(dir_.path() / "nginx", std::stoi(m[1].str()), *ca_);
        ASSERT_TRUE(proxy_->running()) << proxy_->why_not();
    }

    brm::test::TempDir dir_;
    std::unique_ptr<TestCa> ca_;
    std::string token_;
    std::unique_ptr<brm::test::ChildProcess> server_;
    std::unique_ptr<HttpsProxy> proxy_;
};

TEST_F(ProxyTest, TheClientReachesTheServerThroughNginxOverHttpsOnly) {
    const TestCa& ca = *ca_;
    const HttpsProxy& proxy = *proxy_;
    const std::string& token = token_;
    const std::string url = proxy.url();
    api::Api client(url, token, 20, ca.ca);
    EXPECT_EQ(client.me().record()["name"], "Ana");
    const auto worlds = client.worlds();
    ASSERT_EQ(worlds.size(), 1u);
    const auto latest = worlds[0].record()["latest"];
    const fs::path got = dir_.path() / "bajado.zip";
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

// A TLS connection to nginx that sends its request a byte every few seconds, as the attack does.
class TricklingConnection {
public:
    TricklingConnection(SSL_CTX* ctx, int port) {
        fd_ = brm::test::connect_loopback(port, std::chrono::seconds(60));
        if (fd_ < 0)
            return;
        ssl_ = SSL_new(ctx);
        SSL_set_fd(ssl_, fd_);
        SSL_set_tlsext_host_name(ssl_, "localhost");
        connected_ = SSL_connect(ssl_) == 1;
    }
    ~TricklingConnection() {
        if (ssl_)
            SSL_free(ssl_);
        if (fd_ >= 0)
            ::close(fd_);
    }
    TricklingConnection(const TricklingConnection&) = delete;
    TricklingConnection& operator=(const TricklingConnection&) = delete;

    bool connected() const { return connected_; }
    void send_byte(std::size_t i) {
        static constexpr char kHead[] = "GET /api/v1/me HTTP/1.1\r\nHost: localhost\r\nX-Lento: ";
        const char c = i < sizeof kHead - 1 ? kHead[i] : 'a';
        (void)SSL_write(ssl_, &c, 1);
    }

private:
    int fd_ = -1;
    SSL* ssl_ = nullptr;
    bool connected_ = false;
};

// More trickling connections than the server has workers (64): straight to the server, a byte
// every 3 s on each holds every worker and no one else is answered for minutes; nginx hands on
// only whole request heads, so through it the others are answered at once.
TEST_F(ProxyTest, TricklingConnectionsHoldNoWorkerOfTheServer) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(SSL_CTX_load_verify_locations(ctx, ca_->ca.c_str(), nullptr), 1);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    std::vector<std::unique_ptr<TricklingConnection>> slow;
    for (int i = 0; i < 100; ++i) {
        slow.push_back(std::make_unique<TricklingConnection>(ctx, proxy_->port()));
        ASSERT_TRUE(slow.back()->connected()) << i;
    }
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::thread trickle([&] {
        std::unique_lock lock(mu);
        for (std::size_t i = 0; !done; ++i) {
            for (auto& c : slow)
                c->send_byte(i);
            cv.wait_for(lock, std::chrono::seconds(3), [&] { return done; });
        }
    });
    api::Api client(proxy_->url(), token_, 20, ca_->ca);
    EXPECT_EQ(client.me().record()["name"], "Ana");
    EXPECT_EQ(client.worlds().size(), 1u);
    {
        std::lock_guard lock(mu);
        done = true;
    }
    cv.notify_all();
    trickle.join();
    slow.clear();
    SSL_CTX_free(ctx);
}

}  // namespace
}  // namespace brm::devserver::test
