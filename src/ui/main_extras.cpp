// The main window's desktop extras: the tray icon with its menu, the friends' and client
// notifications fed by every refresh and by the companion's light poll, and the taskbar asking
// for attention when a question waits.

#include <QApplication>

#include "ui/attention.h"
#include "ui/error_hook.h"
#include "ui/main_window.h"
#include "ui/window_front.h"

namespace brm::ui {

void MainWindow::_setup_extras() {
    TrayActions actions{
        guard([this] { bring_to_front(this); }),
        guard([this] {
            if (timer_work_allowed())
                refresh();
        }),
        guard([this] { close(); }),
    };
    notifier_ = env_.make_notifier
                    ? env_.make_notifier(cfg_.tray_icon(), std::move(actions))
                    : std::make_unique<DesktopNotifier>(cfg_.tray_icon(), std::move(actions));
    companion_ = std::make_unique<Companion>(cfg_, env_.make_api, scheduler_, *notifier_,
                                             env_.friends_poll_ms);
    // The light poll knows who plays before the next refresh does.
    companion_->on_sessions(
        [this](const std::vector<api::Session>& sessions) { _show_sessions(sessions); });
    set_attention_hook([this](QWidget* window) {
        if (cfg_.taskbar_attention())
            QApplication::alert(window);
    });
}

void MainWindow::_extras_started() {
    companion_->start();
}

void MainWindow::_extras_refreshed(const flows::RefreshResult& result) {
    companion_->set_me(result.me.name());
    // Its sessions are not fed in: a refresh whose sessions call failed lists nobody, which
    // would read as everyone having stopped. The companion's own poll knows a failure.
    companion_->client_seen(held_->api->latest_client());
}

void MainWindow::_extras_settings_saved() {
    notifier_->set_tray(cfg_.tray_icon());
    // Settings completed only now (the first run cancelled): the poll starts with them.
    if (cfg_.is_complete())
        companion_->start();
}

}  // namespace brm::ui
