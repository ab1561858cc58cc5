#pragma once
// A reference server in a temporary data folder with two users, and small HTTP helpers.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "devserver/devserver.h"
#include "support/https_proxy.h"
#include "support/temp_dir.h"

namespace brm::devserver::test {

inline constexpr const char* ANA = "token-de-ana";
inline constexpr const char* BRUNO = "token-de-bruno";

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new server on the same data folder (after stop()).
    void restart();
    // A new server on an emptied data folder with the two users, as SetUp() leaves it.
    void restart_empty();

    std::filesystem::path data() const { return dir_.path() / "data"; }
    httplib::Client client() const;
    httplib::Headers auth(const std::string& token) const;

    httplib::Result get(const std::string& path, const std::string& token = ANA) const;
    httplib::Result post_json(const std::string& path, const nlohmann::json& body,
                              const std::string& token = ANA) const;
    // POST /worlds/{id}/upload with base_stamp, force and archive, in that order.
    httplib::Result upload(int world_id, const std::string& zip_bytes,
                           const std::string& base_stamp = "", bool force = false,
                           const std::string& token = ANA) const;

    // An archive of these entries in the client's layout, as bytes.
    std::string zip_of(const Files& files) const;

    brm::test::TempDir dir_;
    std::unique_ptr<Server> server;
};

// The JSON body of an answer (fails the test when it is not JSON).
nlohmann::json body_of(const httplib::Result& r);

// A loopback port nobody listens on right now.
using brm::test::free_port;

// What a peer that keeps sending saw: the answer's status line (empty when the connection
// closed first) and how many bytes went out before the server stopped reading.
struct Offered {
    bool connected = false;
    std::string status;
    std::size_t sent = 0;
};

// Sends `start`, then `filler` up to `repeat` times, then `end` on a fresh connection from a
// second thread, while this one waits for the answer. What the kernels hold unread stays small
// (a small send buffer here, and the server's receive buffer grows only with what the server
// reads), so `sent` tells how much the server read.
Offered offer(int port, const std::string& start, const std::string& filler, std::size_t repeat,
              const std::string& end);

// SHA-256 of bytes, lower-case hex.
std::string sha256_hex(const std::string& bytes);

}  // namespace brm::devserver::test
