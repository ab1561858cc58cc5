#include "e2e/client_home.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace brm::e2e {

using namespace std::chrono_literals;

int TestServer::count(const std::string& method, const std::string& path) const {
    int n = 0;
    for (const auto& r : server.requests())
        n += r.method == method && r.path == path;
    return n;
}

ClientHome::ClientHome() {
    std::filesystem::create_directories(app_dir());
    std::filesystem::create_directories(worlds());
    std::filesystem::create_directories(game().parent_path());
    std::filesystem::copy_file(BRM_FAKE_GAME, game());
}

void ClientHome::configure(const std::string& server_url) const {
    nlohmann::ordered_json cfg = {{"server_url", server_url},
                                  {"valheim_path", game().string()},
                                  {"worlds_dir", worlds().string()},
                                  {"backup_dir", backups().string()},
                                  {"keep_local_backups", 15}};
    test::write_file(app_dir() / "config.json", cfg.dump(2));
    if (!server_url.empty()) {
        test::write_file(app_dir() / "token", TOKEN);
        ::chmod((app_dir() / "token").c_str(), 0600);
    }
}

std::string ClientHome::log() const {
    return test::read_file(app_dir() / "client.log");
}

std::vector<test::ChildProcess::EnvChange> ClientHome::env(
    std::vector<test::ChildProcess::EnvChange> extra) const {
    std::vector<test::ChildProcess::EnvChange> out = {
        {"BRM_CLIENT_HOME", app_dir().string()},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        {"no_proxy", "127.0.0.1,localhost"},
        {"NO_PROXY", "127.0.0.1,localhost"},
        // A crash report of the sanitizers belongs in the test's output, not in a core file.
        {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0"},
    };
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

VirtualDisplay::VirtualDisplay(const std::string& size) {
    // -displayfd: Xvfb picks a free display itself and writes its number once it accepts
    // clients, so parallel tests never race for one.
    xvfb_.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", size,
                                           "-nolisten", "tcp", "-noreset"});
    if (auto number = xvfb_->read_line(20s); number && !number->empty())
        name_ = ":" + *number;
}

VirtualDisplay::~VirtualDisplay() {
    xvfb_->kill(SIGTERM);
    xvfb_->wait(10s);
}

bool VirtualDisplay::screenshot(const std::filesystem::path& png) const {
    test::ChildProcess import(
        {"/usr/bin/import", "-display", name_, "-window", "root", png.string()});
    return import.wait(30s) == std::optional<int>(0) && std::filesystem::exists(png);
}

}  // namespace brm::e2e
