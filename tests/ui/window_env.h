#pragma once
// The main window in a real setting: the flow tests' environment (worlds and backup folders,
// private TMPDIR, the reference server on loopback) with settings that can be saved, and every
// outside call of the window replaced by something the test controls or records.

#include <memory>
#include <string>
#include <vector>

#include "../sync/flow_env.h"
#include "modal_script.h"
#include "ui/main_window.h"

namespace brm::test {

// A world's files as the server has them in two versions, and as this PC changed them.
inline const Files V1 = {{"db", "version one"}, {"sub/fwl", "meta"}};
inline const Files V2 = {{"db", "version two"}, {"sub/fwl", "meta"}};
inline const Files MINE = {{"db", "played here"}, {"sub/fwl", "meta"}};

struct WindowEnv {
    FlowEnv flows;
    config::Config cfg;
    bool game_open = false;
    bool can_update = false;
    std::vector<std::string> opened_folders;
    std::vector<std::string> calls;  // "settings:first", "settings", "steam", "picker"
    // What the settings dialog does when asked; by default it saves nothing.
    std::function<bool(config::Config&, bool first_run)> on_settings = [](config::Config&, bool) {
        return false;
    };
    std::optional<std::string> picked;
    int periodic_ms = 600000;

    WindowEnv();

    // The window, built and shown; start-up runs at once.
    std::unique_ptr<ui::MainWindow> open();
    // Opens the window and waits for its first refresh to end.
    std::unique_ptr<ui::MainWindow> open_refreshed();
    ui::MainWindowEnvironment environment();
    // Publishes a newer client on the server, so every answer announces it.
    void announce_newer_client(const std::string& version = "9.9.9");
    // Waits until the window's Runner is idle (after at least `settle_ms`).
    static bool idle(ui::MainWindow& w, int settle_ms = 30);
};

}  // namespace brm::test
