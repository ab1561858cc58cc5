#include "ui/companion.h"

#include <thread>

#include "core/log.h"
#include "core/versions.h"
#include "sync/friends.h"

namespace brm::ui {
Companion::Companion(const config::Config& cfg, MakeApi make_api, flows::Scheduler& scheduler,
                     Notifier& notifier, int poll_ms)
    : cfg_(cfg),
      make_api_(std::move(make_api)),
      scheduler_(scheduler),
      notifier_(notifier),
      poll_ms_(poll_ms) {}

Companion::~Companion() {
    *alive_ = false;
}

void Companion::start() {
    if (started_)
        return;
    started_ = true;
    poll();
    schedule();
}

void Companion::schedule() {
    std::weak_ptr<bool> alive = alive_;
    scheduler_.post(poll_ms_, [this, alive] {
        if (auto a = alive.lock(); a && *a) {
            poll();
            schedule();
        }
    });
}

void Companion::set_me(const std::string& name) {
    me_ = name;
}

void Companion::sessions_seen(const std::vector<api::Session>& sessions) {
    if (known_ && cfg_.notify_sessions()) {
        for (const auto& change : flows::session_changes(*known_, sessions, me_))
            notifier_.notify("Brasmere", flows::session_change_text(change));
    }
    known_ = sessions;
}

void Companion::on_sessions(std::function<void(const std::vector<api::Session>&)> callback) {
    on_sessions_ = std::move(callback);
}

void Companion::client_seen(const std::optional<std::string>& latest) {
    if (!latest || !brm::is_newer(std::string_view(*latest)) || latest == announced_ ||
        !cfg_.notify_client_update())
        return;
    announced_ = latest;
    notifier_.notify("Brasmere", "Hay una versión nueva del cliente (" + *latest +
                                     "). Abrí la ventana para actualizar.");
}

void Companion::poll() {
    if (polling_ || !cfg_.is_complete() || !(cfg_.notify_sessions() || cfg_.notify_client_update()))
        return;
    polling_ = true;
    auto answer = std::make_shared<Answer>();
    // The thread owns copies of all it uses: it may outlive the window.
    std::thread([answer, cfg = config::Config(cfg_), make_api = make_api_] {
        std::optional<std::vector<api::Session>> sessions;
        std::optional<std::string> latest;
        try {
            auto api = make_api(cfg);
            sessions = api->sessions();
            latest = api->latest_client();
        } catch (const std::exception& e) {
            // A missed poll is no news; the next one tries again.
            log::get("brm.gui")->debug("consulta de sesiones fallida: {}", e.what());
        } catch (...) {
        }
        std::lock_guard lock(answer->mutex);
        answer->sessions = std::move(sessions);
        answer->latest = std::move(latest);
        answer->done = true;
    }).detach();
    wait_for(std::move(answer));
}

void Companion::wait_for(std::shared_ptr<Answer> answer) {
    std::weak_ptr<bool> alive = alive_;
    scheduler_.post(POLL_CHECK_MS, [this, alive, answer] {
        auto a = alive.lock();
        if (!a || !*a)
            return;
        std::optional<std::vector<api::Session>> sessions;
        std::optional<std::string> latest;
        {
            std::lock_guard lock(answer->mutex);
            if (!answer->done) {
                wait_for(answer);
                return;
            }
            sessions = std::move(answer->sessions);
            latest = std::move(answer->latest);
        }
        polling_ = false;
        ++answered_;
        if (sessions) {
            sessions_seen(*sessions);
            if (on_sessions_)
                on_sessions_(*sessions);
        }
        client_seen(latest);
    });
}

}  // namespace brm::ui
