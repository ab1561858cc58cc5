#include "server/test_server.h"

#include <cstdlib>
#include <stdexcept>

namespace brm::test {

std::string SeenRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

bool SeenRequest::has_header(const std::string& name) const {
    return headers.find(name) != headers.end();
}

TestServer::TestServer() : server_(std::make_unique<httplib::Server>()) {}

#if BRM_TEST_SERVER_TLS
TestServer::TestServer(const std::filesystem::path& cert, const std::filesystem::path& key)
    : server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())), tls_(true) {
    if (!server_->is_valid())
        throw std::runtime_error("bad certificate for the test server");
}
#endif

TestServer::~TestServer() {
    stop();
}

void TestServer::start() {
    // Recorded before routing, so a request is in seen() before its answer leaves; bodies are
    // not read yet at that point, handlers that need one keep it themselves.
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.path, req.headers, req.params, req.remote_port});
        return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("cannot bind the test server");
    // The socket already listens after the bind, so clients may connect at once.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is a no-op until the listen loop runs, so wait for it.
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TestServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string TestServer::url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<SeenRequest> TestServer::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

bool TestServer::pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, d, [this] { return stopping_; });
}

#if BRM_TEST_SERVER_TLS
SelfSigned make_self_signed(const std::filesystem::path& dir) {
    SelfSigned s{dir / "cert.pem", dir / "key.pem"};
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
        " -keyout '" +
        s.key.string() + "' -out '" + s.cert.string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("openssl could not make a cert");
    return s;
}
#endif

}  // namespace brm::test
