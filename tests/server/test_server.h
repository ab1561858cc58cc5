#pragma once
// A small real HTTP(S) server on 127.0.0.1 for the transport's tests: handlers are registered
// on http(), every request is recorded, and slow handlers sleep through pause() so that
// stopping the server never waits for them.

#include <httplib.h>

// The test server speaks HTTPS only where cpp-httplib is built with OpenSSL: not in the
// Windows build, whose libraries hold libcrypto but no libssl.
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#define BRM_TEST_SERVER_TLS 1
#else
#define BRM_TEST_SERVER_TLS 0
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brm::test {

struct SeenRequest {
    std::string method;
    std::string path;
    httplib::Headers headers;
    httplib::Params params;
    int remote_port = -1;

    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
};

class TestServer {
public:
    // A plain HTTP server; with a certificate and key, an HTTPS one.
    TestServer();
#if BRM_TEST_SERVER_TLS
    TestServer(const std::filesystem::path& cert, const std::filesystem::path& key);
#endif
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Register handlers before start().
    httplib::Server& http() { return *server_; }
    void start();
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:{port}" (or https).
    std::string url() const;
    std::vector<SeenRequest> seen() const;

    // Waits `d` unless the server is stopping; false when it is.
    bool pause(std::chrono::milliseconds d);

private:
    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<SeenRequest> seen_;
};

#if BRM_TEST_SERVER_TLS
// A self-signed certificate for 127.0.0.1 made with the openssl command in `dir`.
struct SelfSigned {
    std::filesystem::path cert;
    std::filesystem::path key;
};
SelfSigned make_self_signed(const std::filesystem::path& dir);
#endif

}  // namespace brm::test
