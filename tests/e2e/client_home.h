#pragma once
// What an end-to-end test sets up around the real client: its own application folder with
// settings and token, its own worlds and backup folders, the stand-in game, and the server.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/file_lock.h"
#include "devserver/devserver.h"
#include "support/child_process.h"
#include "support/game_name_turn.h"
#include "support/temp_dir.h"

namespace brm::e2e {

// The token of the test's user on the reference server.
inline constexpr const char* TOKEN = "e2e-token-0123456789abcdef";

// A reference server on loopback with one user ("Ana", TOKEN), its data in its own folder.
struct TestServer {
    test::TempDir data;
    devserver::Server server{devserver::Options{data.path()}};
    TestServer() { server.add_user(TOKEN, "Ana"); }
    // The requests seen so far for `method` and `path` (exact path).
    int count(const std::string& method, const std::string& path) const;
};

// A client home: BRM_CLIENT_HOME, the worlds and backup folders, the game, all under one
// temporary folder.
class ClientHome {
public:
    ClientHome();
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path app_dir() const { return root() / "home"; }
    std::filesystem::path worlds() const { return root() / "worlds"; }
    std::filesystem::path backups() const { return root() / "backups"; }
    // The stand-in game, installed as "valheim.exe" in a folder whose name has a blank.
    std::filesystem::path game() const { return root() / "Valheim Game" / "valheim.exe"; }

    // Writes config.json for `server_url` and the token file (the client's store without a
    // Secret Service); an empty server leaves the settings incomplete.
    void configure(const std::string& server_url) const;
    // The client's log so far.
    std::string log() const;

    // The environment for the client: this home, no session bus (so no keyring of the
    // machine is touched), loopback outside any proxy, and `extra`.
    std::vector<test::ChildProcess::EnvChange> env(
        std::vector<test::ChildProcess::EnvChange> extra = {}) const;

private:
    test::TempDir dir_;
};

// The machine-wide turn at the game's names (tests/support).
using test::GameNameTurn;

// Waits until `predicate` holds, looking every 50 ms; false after `timeout`.
bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);

// An X server of our own (Xvfb on a free display), ended with the object.
class VirtualDisplay {
public:
    // A screen of `size` ("WIDTHxHEIGHTxDEPTH").
    explicit VirtualDisplay(const std::string& size = "1280x800x24");
    // Ends Xvfb politely, so that it removes its lock file and socket.
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    // ":N", or empty when Xvfb could not start.
    const std::string& name() const { return name_; }
    // A PNG of the whole screen, through ImageMagick's import; false on failure.
    bool screenshot(const std::filesystem::path& png) const;

private:
    std::optional<test::ChildProcess> xvfb_;
    std::string name_;
};

}  // namespace brm::e2e
