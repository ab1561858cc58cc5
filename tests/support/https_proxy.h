#pragma once
// The HTTPS set-up the README gives operators, for tests: the real nginx with the repo's site
// on loopback, TLS from a certificate authority made for the test, in front of a server that
// speaks plain HTTP on 127.0.0.1. POSIX only.

#ifndef _WIN32
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace brm::test {

// A certificate for "localhost" (`cert`, `key`) signed by a certificate authority of its own
// (`ca`), made with openssl in `dir`. The files are missing when openssl failed.
struct TestCa {
    std::filesystem::path ca, cert, key;
    explicit TestCa(const std::filesystem::path& dir);
};

// Runs `command` through the shell; its output and error output together.
std::string shell(const std::string& command);

// nginx's program, empty when this machine has none.
std::string nginx_program();

// A loopback port nobody listens on right now.
int free_port();

// nginx with deploy/nginx-brasmere.conf, its ports, certificate and folders rewritten for the
// test, forwarding to http://127.0.0.1:{upstream_port}; its files in `dir`. Ended (SIGTERM)
// with the object.
class HttpsProxy {
public:
    HttpsProxy(const std::filesystem::path& dir, int upstream_port, const TestCa& ca);
    ~HttpsProxy();
    HttpsProxy(const HttpsProxy&) = delete;
    HttpsProxy& operator=(const HttpsProxy&) = delete;

    // Whether nginx listens; when not, why_not() holds its error output.
    bool running() const { return pid_ > 0; }
    std::string why_not() const;
    // The port nginx listens on, and "https://localhost:{port}".
    int port() const { return port_; }
    std::string url() const { return "https://localhost:" + std::to_string(port_); }

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace brm::test
#endif
