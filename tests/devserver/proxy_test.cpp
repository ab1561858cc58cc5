// The set-up the README gives operators, for real: nginx with the repo's configuration in
// front of brasmere-server, TLS from a test certificate authority, the client's own API code
// on the other side.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "fixture.h"
#include "server/api.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace brm::devserver::test {
namespace {

namespace fs = std::filesystem;

std::string shell(const std::string& command) {
    std::string out;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// A certificate for "localhost" signed by a certificate authority of its own, made here.
struct TestCa {
    fs::path ca, cert, key;
    explicit TestCa(const fs::path& dir) : ca(dir / "ca.pem"), cert(dir / "localhost.pem"),
                                           key(dir / "localhost.key") {
        const fs::path ca_key = dir / "ca.key", csr = dir / "localhost.csr", ext = dir / "ext";
        std::ofstream(ext) << "subjectAltName=DNS:localhost\n";
        shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
              " -subj /CN=Brasmere-prueba -keyout " + quoted(ca_key) + " -out " + quoted(ca));
        shell("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
              " -subj /CN=localhost -keyout " + quoted(key) + " -out " + quoted(csr));
        shell("openssl x509 -req -days 1 -in " + quoted(csr) + " -CA " + quoted(ca) + " -CAkey " +
              quoted(ca_key) + " -CAcreateserial -extfile " + quoted(ext) + " -out " +
              quoted(cert));
    }
};

// A child started through the shell and stopped with SIGTERM.
struct Process {
    pid_t pid = -1;
    explicit Process(const std::string& command) {
        pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), nullptr);
            ::_exit(127);
        }
    }
    // Whether it has ended (it is then reaped).
    bool ended() {
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid)
            pid = -1;
        return pid <= 0;
    }
    ~Process() {
        if (pid <= 0)
            return;  // never kill(-1, ...): that would reach every process of the user
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

// The repo's nginx site with this test's ports, certificate and folders.
std::string site(const fs::path& dir, int https_port, int upstream_port, const TestCa& ca) {
    std::ifstream in(fs::path(BRM_SOURCE_DIR) / "deploy" / "nginx-brasmere.conf");
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    s = std::regex_replace(s, std::regex("listen 443 ssl;"),
                           "listen 127.0.0.1:" + std::to_string(https_port) + " ssl;");
    s = std::regex_replace(s, std::regex("listen \\[::\\]:443 ssl;\n"), "");
    s = std::regex_replace(s, std::regex("brasmere\\.example\\.org;"), "localhost;");
    s = std::regex_replace(s, std::regex("ssl_certificate +/\\S+;"),
                           "ssl_certificate " + ca.cert.string() + ";");
    s = std::regex_replace(s, std::regex("ssl_certificate_key +/\\S+;"),
                           "ssl_certificate_key " + ca.key.string() + ";");
    s = std::regex_replace(s, std::regex("127\\.0\\.0\\.1:8765"),
                           "127.0.0.1:" + std::to_string(upstream_port));
    const std::string d = dir.string();
    return "daemon off;\nworker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d +
           "/error.log;\nevents {}\nhttp {\naccess_log off;\nclient_body_temp_path " + d +
           "/body;\nproxy_temp_path " + d + "/proxy;\nfastcgi_temp_path " + d +
           "/fcgi;\nuwsgi_temp_path " + d + "/uwsgi;\nscgi_temp_path " + d + "/scgi;\n" + s +
           "}\n";
}

bool wait_for_port(int port) {
    for (int i = 0; i < 600; ++i) {
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(1, 0);
        if (c.Get("/"))
            return true;
        ::usleep(50'000);
    }
    return false;
}

TEST(ProxyTest, TheClientReachesTheServerThroughNginxOverHttpsOnly) {
    const std::string nginx = shell("command -v nginx || test -x /usr/sbin/nginx && echo /usr/sbin/nginx");
    if (nginx.find("nginx") == std::string::npos)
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
    // nginx cannot be given port 0 and say which port it got, so its port is guessed; but it
    // writes its pid file only once it listens, and ends when the port is taken: another guess
    // then, never a stranger taken for nginx.
    const fs::path nginx_dir = dir.path() / "nginx";
    fs::create_directories(nginx_dir);
    std::unique_ptr<Process> proxy;
    int https = 0;
    for (int attempt = 0; attempt < 5 && !proxy; ++attempt) {
        https = free_port();
        fs::remove(nginx_dir / "nginx.pid");
        std::ofstream(nginx_dir / "nginx.conf") << site(nginx_dir, https, upstream, ca);
        auto started = std::make_unique<Process>(
            "/usr/sbin/nginx -p " + quoted(nginx_dir) + " -c " + quoted(nginx_dir / "nginx.conf") +
            " 2>" + quoted(nginx_dir / "stderr"));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!started->ended() && std::chrono::steady_clock::now() < until) {
            if (fs::exists(nginx_dir / "nginx.pid")) {
                proxy = std::move(started);
                break;
            }
            ::usleep(5'000);
        }
    }
    ASSERT_TRUE(proxy) << brm::test::read_file(nginx_dir / "error.log")
                       << brm::test::read_file(nginx_dir / "stderr");
    ASSERT_TRUE(wait_for_port(https));

    const std::string url = "https://localhost:" + std::to_string(https);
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
    httplib::SSLClient raw("localhost", https);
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
