#include "window_env.h"

#include <gtest/gtest.h>

#include <QTest>

#include "core/memory_store.h"
#include "update/updater.h"

namespace brm::test {

WindowEnv::WindowEnv() : cfg(std::make_shared<MemoryStore>(), flows.app / "config.json") {
    cfg.set_server_url(flows.server.url());
    cfg.set_token(TOKEN);
    cfg.set_worlds_dir(flows.cfg.worlds_dir());
    cfg.set_backup_dir(flows.cfg.backup_dir());
}

ui::MainWindowEnvironment WindowEnv::environment() {
    ui::MainWindowEnvironment env;
    env.game_running = [this] { return game_open; };
    // The play and catch-up flows list processes too: they see the same game as game_running,
    // never this machine's own processes.
    env.game.sys.listing = [this](const std::vector<std::string>& images,
                                  std::chrono::milliseconds) -> std::optional<std::string> {
        return game_open ? images.front() : std::string();
    };
    env.can_self_update = [this] { return can_update; };
    env.update_flow = [this](std::string server, flows::Dialogs& ui,
                             std::optional<std::string> reason) {
        updater::Self self;
        self.can_update = can_update;
        self.exe = flows.root / "brasmereclient";
        self.rename = [](const auto&, const auto&, std::error_code& ec) {
            ec = std::make_error_code(std::errc::permission_denied);
        };
        return updater::flow_update(std::move(server), ui, {}, false, std::move(reason), self);
    };
    env.edit_settings = [this](QWidget*, config::Config& c, bool first_run) {
        calls.push_back(first_run ? "settings:first" : "settings");
        return on_settings(c, first_run);
    };
    env.pick_valheim = [this](QWidget*, const std::string&) {
        calls.push_back("picker");
        return picked;
    };
    env.show_steam_command = [this](QWidget*) { calls.push_back("steam"); };
    env.open_folder = [this](const std::filesystem::path& p) {
        opened_folders.push_back(p.string());
    };
    env.make_api = [](const config::Config& c) {
        return std::make_unique<api::Api>(c.server_url(), c.token(), 5);
    };
    env.startup_delay_ms = 0;
    env.app_dir = flows.app;
    env.periodic_ms = periodic_ms;
    return env;
}

std::unique_ptr<ui::MainWindow> WindowEnv::open() {
    auto w = std::make_unique<ui::MainWindow>(cfg, flows.state, environment());
    w->show();
    return w;
}

std::unique_ptr<ui::MainWindow> WindowEnv::open_refreshed() {
    auto w = open();
    EXPECT_TRUE(spin_until([&] { return !w->who_text().isEmpty() && !w->runner().busy(); }))
        << "la primera actualización no terminó";
    return w;
}

void WindowEnv::announce_newer_client(const std::string& version) {
    write_file(flows.root / "new.exe", "MZ nuevo");
    devserver::ClientRelease release;
    release.version = version;
    release.exe = flows.root / "new.exe";
    flows.server.set_client_release(release);
}

bool WindowEnv::idle(ui::MainWindow& w, int settle_ms) {
    QTest::qWait(settle_ms);
    return spin_until([&] { return !w.runner().busy(); });
}

}  // namespace brm::test
