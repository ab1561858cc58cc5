#include "fixture.h"

#include <sys/socket.h>
#include <unistd.h>

#include <iomanip>
#include <sstream>
#include <thread>

#include <openssl/evp.h>

#include "store/zip_writer.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace brm::devserver::test {

Offered offer(int port, const std::string& start, const std::string& filler, std::size_t repeat,
              const std::string& end) {
    Offered o;
    const int fd = brm::test::connect_loopback(port, std::chrono::seconds(60));
    if (fd < 0)
        return o;
    o.connected = true;
    const int small = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // The sender stops when the server stops reading and closes the connection.
    std::thread sender([&] {
        auto put = [&](const std::string& bytes) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0)
                o.sent += static_cast<std::size_t>(n);
            return n == static_cast<ssize_t>(bytes.size());
        };
        if (!put(start))
            return;
        for (std::size_t i = 0; i < repeat; ++i) {
            if (!put(filler))
                return;
        }
        put(end);
    });
    const std::string answer = brm::test::read_status_line(fd);
    ::shutdown(fd, SHUT_RDWR);  // wakes a sender that still waits
    sender.join();
    ::close(fd);
    o.status = answer.substr(0, answer.find("\r\n"));
    return o;
}

void ServerTest::SetUp() {
    server = std::make_unique<Server>(Options{data()});
    server->add_user(ANA, "Ana");
    server->add_user(BRUNO, "Bruno");
}

void ServerTest::TearDown() {
    if (server)
        server->stop();
}

void ServerTest::restart_empty() {
    server->stop();
    server.reset();
    std::filesystem::remove_all(data());
    SetUp();
}

void ServerTest::restart() {
    server->stop();
    server.reset();
    server = std::make_unique<Server>(Options{data()});
}

httplib::Client ServerTest::client() const {
    httplib::Client c("127.0.0.1", server->port());
    c.set_read_timeout(10, 0);
    return c;
}

httplib::Headers ServerTest::auth(const std::string& token) const {
    return {{"Authorization", "Bearer " + token}};
}

httplib::Result ServerTest::get(const std::string& path, const std::string& token) const {
    return client().Get(path, auth(token));
}

httplib::Result ServerTest::post_json(const std::string& path, const nlohmann::json& body,
                                      const std::string& token) const {
    return client().Post(path, auth(token), body.dump(), "application/json");
}

httplib::Result ServerTest::upload(int world_id, const std::string& zip_bytes,
                                   const std::string& base_stamp, bool force,
                                   const std::string& token) const {
    httplib::MultipartFormDataItems items = {
        {"base_stamp", base_stamp, "", ""},
        {"force", force ? "true" : "false", "", ""},
        {"archive", zip_bytes, "Mundo.zip", "application/zip"},
    };
    return client().Post("/api/v1/worlds/" + std::to_string(world_id) + "/upload", auth(token),
                         items);
}

std::string ServerTest::zip_of(const Files& files) const {
    const auto path = dir_.path() / "made.zip";
    local::ZipWriter w(path);
    for (const auto& [name, bytes] : files) {
        w.begin_entry(name);
        w.write(bytes.data(), bytes.size());
        w.end_entry();
    }
    w.finish();
    return brm::test::read_file(path);
}

nlohmann::json body_of(const httplib::Result& r) {
    EXPECT_TRUE(r) << "no answer";
    if (!r)
        return nullptr;
    auto j = nlohmann::json::parse(r->body, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << r->body;
    return j;
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    std::ostringstream hex;
    for (unsigned int i = 0; i < len; ++i) {
        hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(digest[i]);
    }
    return hex.str();
}

}  // namespace brm::devserver::test
