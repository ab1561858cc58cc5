#pragma once
// One window per application folder, and the little the other processes of the folder tell
// that window: come to the front (a second window-mode start), refresh (a shortcut-mode
// play session has ended) and "Steam starts the game: is it yours?" (a start from Steam's
// launch options while the window's play session waits for the game it asked Steam for). A lock
// file in the folder decides who is the window; a local socket named after the folder carries the
// messages.

#include <QLockFile>
#include <QObject>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

class QLocalServer;

namespace brm::ui {

// The lock file of the folder's window, beside the settings.
inline constexpr const char* WINDOW_LOCK_FILE = "window.lock";

// What another process tells the window.
enum class WindowMessage { activate, refresh, steam_start };

// The local socket name of the window of `app_dir`: "brasmere-" and 16 hex digits of the
// SHA-256 of the folder's absolute path (letter case folded on Windows, where paths ignore it).
QString window_server_name(const std::filesystem::path& app_dir);

// Sends `message` to the window of `app_dir`; true once that window has taken it (it answers
// after emitting its signal; for steam_start, only when it takes the game over), false when no
// window listens, it declined, or it did not answer within `timeout`. Blocks the calling thread up
// to `timeout`; needs no event loop, so a flow's work may call it. Never throws.
bool tell_window(const std::filesystem::path& app_dir, WindowMessage message,
                 std::chrono::milliseconds timeout = std::chrono::seconds(2));

// The claim of window mode on one application folder. Create it on the UI thread after the
// application object; keep it alive as long as the window runs. Signals arrive on that thread.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(std::filesystem::path app_dir, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the folder's window: it holds the lock file and listens for
    // messages. False when another process is the window: that one has been told to come to the
    // front, and the caller should end with status 0. A window that does not answer yet is asked
    // again, and its lock tried again, for up to 5 s: a window that ends meanwhile (the old
    // version after a self-update) leaves the claim to this process, and so does a lock file
    // left by a process that died. Blocks the UI thread that long at most. Creates the folder when
    // missing. When the folder cannot hold a lock file at all, this process goes on as a window
    // (true) that listens but holds no claim (is_window() false).
    bool claim();
    // Whether claim() made this process the window.
    bool is_window() const { return window_; }

    // Answers steam_start: true takes the game over. Unset: always declined.
    void set_steam_start_taker(std::function<bool()> taker) {
        steam_start_taker_ = std::move(taker);
    }

signals:
    // A second window-mode start asked for the window: bring it to the front.
    void activation_requested();
    // A play session of another process has ended: the worlds may have changed.
    void refresh_requested();

private:
    void listen();
    void serve_connection();

    std::filesystem::path app_dir_;
    QLockFile lock_;
    std::unique_ptr<QLocalServer> server_;
    bool window_ = false;
    std::function<bool()> steam_start_taker_;
};

}  // namespace brm::ui
