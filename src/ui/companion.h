#pragma once
// What window mode does beside its window: it polls the sessions call lightly while the window
// is open and tells the player when friends start or stop playing, and when the server
// announces a newer client. The poll runs on a thread of its own with a server client of its
// own, so it never waits for the Runner nor shares the window's client with a flow.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "server/api.h"
#include "sync/scheduler.h"
#include "ui/notifier.h"

namespace brm::ui {

inline constexpr int FRIENDS_POLL_MS = 60000;
// How often a running poll is checked for its answer.
inline constexpr int POLL_CHECK_MS = 60;

class Companion {
public:
    using MakeApi = std::function<std::unique_ptr<api::Api>(const config::Config& cfg)>;

    // Nothing happens before start(). `cfg` is read at every poll (its switches and server);
    // `cfg`, `scheduler` and `notifier` must outlive the companion.
    Companion(const config::Config& cfg, MakeApi make_api, flows::Scheduler& scheduler,
              Notifier& notifier, int poll_ms = FRIENDS_POLL_MS);
    ~Companion();
    Companion(const Companion&) = delete;
    Companion& operator=(const Companion&) = delete;

    // Polls now (what is known then is no news) and every `poll_ms` from then on, while the
    // settings are complete and a notification is switched on. Calling it again changes
    // nothing.
    void start();

    // The player's own name: their own session is never announced.
    void set_me(const std::string& name);
    // A fresh sessions list (of a poll that succeeded). The first only sets what is known;
    // later ones notify who started and stopped when that switch is on.
    void sessions_seen(const std::vector<api::Session>& sessions);
    // The client version a server answer announced: notifies once per version newer than
    // this one, when that switch is on.
    void client_seen(const std::optional<std::string>& latest);

    // Called with the sessions list of every poll that got one (the window's "Jugando ahora").
    void on_sessions(std::function<void(const std::vector<api::Session>&)> callback);

    // Polls once now (also what the timer does); nothing while a poll still runs.
    void poll();
    // How many polls have come back (answered or failed), for tests.
    int answered() const { return answered_; }

private:
    struct Answer {
        std::mutex mutex;
        bool done = false;
        std::optional<std::vector<api::Session>> sessions;
        std::optional<std::string> latest;
    };
    void schedule();
    void wait_for(std::shared_ptr<Answer> answer);

    const config::Config& cfg_;
    MakeApi make_api_;
    flows::Scheduler& scheduler_;
    Notifier& notifier_;
    int poll_ms_;
    bool started_ = false;
    bool polling_ = false;
    int answered_ = 0;
    std::string me_;
    std::optional<std::vector<api::Session>> known_;
    std::optional<std::string> announced_;
    std::function<void(const std::vector<api::Session>&)> on_sessions_;
    // Tasks posted on the scheduler hold this weakly: a companion that is gone runs none.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace brm::ui
