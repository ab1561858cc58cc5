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

// SHA-256 of bytes, lower-case hex.
std::string sha256_hex(const std::string& bytes);

}  // namespace brm::devserver::test
