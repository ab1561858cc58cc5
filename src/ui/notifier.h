#pragma once
// Desktop notifications and the tray icon of window mode. Where the desktop has a system tray,
// the icon carries the menu (show the window, refresh, quit) and shows the notifications; where
// it has none (a bare X session, the offscreen platform) a small popup of our own takes their
// place in the screen's corner, and there is no menu.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QMenu;
class QSystemTrayIcon;

namespace brm::ui {

class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows one notification; returns at once and never throws. UI thread only.
    virtual void notify(const std::string& title, const std::string& message) = 0;
    // Shows or removes the tray icon, where there is one.
    virtual void set_tray(bool on) { (void)on; }
};

// How long a notification stays on screen.
inline constexpr int NOTIFICATION_MS = 8000;

// The popup that stands in for the system's notifications: frameless, above other windows,
// in the bottom-right corner of the primary screen, gone after NOTIFICATION_MS or on a click,
// which also runs `on_click` (the window comes forward).
class NotificationPopup final : public QWidget {
    Q_OBJECT

public:
    explicit NotificationPopup(std::function<void()> on_click = {});
    // Shows `message` under `title` (a new one replaces the text of the one on screen).
    void show_message(const std::string& title, const std::string& message);
    QString title_text() const;
    QString message_text() const;

protected:
    void mousePressEvent(class QMouseEvent* event) override;

private:
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    std::function<void()> on_click_;
    int shown_ = 0;  // counts messages, so only the last one's timer hides the popup
};

// What the tray menu does.
struct TrayActions {
    std::function<void()> show_window;
    std::function<void()> refresh;
    std::function<void()> quit;
};

// The real notifier: the tray icon with its menu when the system has a tray and `tray` is on,
// otherwise the popup. Clicking a notification, in the tray or the popup, shows the window.
class DesktopNotifier final : public Notifier {
public:
    DesktopNotifier(bool tray, TrayActions actions);
    ~DesktopNotifier() override;

    void notify(const std::string& title, const std::string& message) override;

    // Shows or removes the tray icon (a switch of the settings); without a system tray it
    // stays away.
    void set_tray(bool on) override;
    bool has_tray() const;
    // The tray's menu ("Mostrar ventana", "Refrescar", "Salir"), also when no tray shows it.
    QMenu* menu() const { return menu_.get(); }
    NotificationPopup* popup();

private:
    TrayActions actions_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<NotificationPopup> popup_;
};

}  // namespace brm::ui
