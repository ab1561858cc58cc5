#include "support/https_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/temp_dir.h"

namespace brm::test {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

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
           "/fcgi;\nuwsgi_temp_path " + d + "/uwsgi;\nscgi_temp_path " + d + "/scgi;\n" + s + "}\n";
}

// Starts `command` through the shell (exec'd, so the pid is the program's own).
pid_t start(const std::string& command) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), nullptr);
        ::_exit(127);
    }
    return pid;
}

// Ends and reaps `pid`; never kill(-1, ...), which would reach every process of the user.
void stop(pid_t pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

TestCa::TestCa(const fs::path& dir)
    : ca(dir / "ca.pem"), cert(dir / "localhost.pem"), key(dir / "localhost.key") {
    const fs::path ca_key = dir / "ca.key", csr = dir / "localhost.csr", ext = dir / "ext";
    fs::create_directories(dir);
    std::ofstream(ext) << "subjectAltName=DNS:localhost\n";
    shell(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
        " -subj /CN=Brasmere-prueba -keyout " +
        quoted(ca_key) + " -out " + quoted(ca));
    shell(
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -subj /CN=localhost -keyout " +
        quoted(key) + " -out " + quoted(csr));
    shell("openssl x509 -req -days 1 -in " + quoted(csr) + " -CA " + quoted(ca) + " -CAkey " +
          quoted(ca_key) + " -CAcreateserial -extfile " + quoted(ext) + " -out " + quoted(cert));
}

std::string shell(const std::string& command) {
    std::string out;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

std::string nginx_program() {
    for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"})
        if (::access(p, X_OK) == 0)
            return p;
    return {};
}

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

HttpsProxy::HttpsProxy(const fs::path& dir, int upstream_port, const TestCa& ca) : dir_(dir) {
    const std::string nginx = nginx_program();
    if (nginx.empty())
        return;
    fs::create_directories(dir_);
    // nginx cannot be given port 0 and say which port it got, so its port is guessed; but it
    // writes its pid file only once it listens, and ends when the port is taken: another guess
    // then, never a stranger taken for nginx.
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
        port_ = free_port();
        fs::remove(dir_ / "nginx.pid");
        std::ofstream(dir_ / "nginx.conf") << site(dir_, port_, upstream_port, ca);
        const pid_t pid = start(nginx + " -p " + quoted(dir_) + " -c " +
                                quoted(dir_ / "nginx.conf") + " 2>" + quoted(dir_ / "stderr"));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool ended = false;
        while (std::chrono::steady_clock::now() < until) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                ended = true;
                break;
            }
            if (fs::exists(dir_ / "nginx.pid") && accepts(port_)) {
                pid_ = pid;
                break;
            }
            ::usleep(5'000);
        }
        if (!ended && pid_ <= 0)
            stop(pid);
    }
    if (pid_ <= 0)
        port_ = 0;
}

HttpsProxy::~HttpsProxy() {
    stop(pid_);
}

std::string HttpsProxy::why_not() const {
    return read_file(dir_ / "error.log") + read_file(dir_ / "stderr");
}

}  // namespace brm::test
