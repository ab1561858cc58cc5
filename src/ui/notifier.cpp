#include "ui/notifier.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/qt_dialogs.h"
#include "ui/theme.h"

namespace brm::ui {
namespace {

constexpr int POPUP_WIDTH = 340;
constexpr int SCREEN_MARGIN = 16;

}  // namespace

NotificationPopup::NotificationPopup(std::function<void()> on_click)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      on_click_(std::move(on_click)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("notification"));
    // The look's role paints the whole popup, which a plain QWidget does not do by itself.
    setAttribute(Qt::WA_StyledBackground);
    theme::set_role(this, theme::role::NOTIFICATION_FRAME);
    setFixedWidth(POPUP_WIDTH);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(18, 14, 18, 16);
    box->setSpacing(6);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    theme::set_role(title_, theme::role::EMBER_LABEL);
    message_ = new QLabel(this);
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    box->addWidget(title_);
    box->addWidget(message_);
}

void NotificationPopup::show_message(const std::string& title, const std::string& message) {
    title_->setText(qs(title));
    message_->setText(qs(message));
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.right() - width() - SCREEN_MARGIN, area.bottom() - height() - SCREEN_MARGIN);
    }
    show();
    raise();
    const int mine = ++shown_;
    QTimer::singleShot(NOTIFICATION_MS, this, [this, mine] {
        if (mine == shown_)
            hide();
    });
}

QString NotificationPopup::title_text() const {
    return title_->text();
}
QString NotificationPopup::message_text() const {
    return message_->text();
}

void NotificationPopup::mousePressEvent(QMouseEvent* event) {
    hide();
    event->accept();
    if (on_click_)
        on_click_();
}

DesktopNotifier::DesktopNotifier(bool tray, TrayActions actions)
    : actions_(std::move(actions)), menu_(std::make_unique<QMenu>()) {
    auto add = [this](const char* label, const std::function<void()>& run) {
        QObject::connect(menu_->addAction(QString::fromUtf8(label)), &QAction::triggered,
                         menu_.get(), [run] {
                             if (run)
                                 run();
                         });
    };
    add("Mostrar ventana", actions_.show_window);
    // "Refrescar" as the window's button: "Actualizar" is the client's own update.
    add("Refrescar", actions_.refresh);
    menu_->addSeparator();
    add("Salir", actions_.quit);
    set_tray(tray);
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::set_tray(bool on) {
    if (!on || !QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_.reset();
        return;
    }
    if (tray_)
        return;
    tray_ = std::make_unique<QSystemTrayIcon>(QIcon(QString::fromLatin1(theme::ICON_RESOURCE)));
    tray_->setToolTip(QStringLiteral("Brasmere"));
    tray_->setContextMenu(menu_.get());
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, menu_.get(),
                     [show = actions_.show_window](QSystemTrayIcon::ActivationReason why) {
                         if (why == QSystemTrayIcon::Trigger && show)
                             show();
                     });
    QObject::connect(tray_.get(), &QSystemTrayIcon::messageClicked, menu_.get(),
                     [show = actions_.show_window] {
                         if (show)
                             show();
                     });
    tray_->show();
}

bool DesktopNotifier::has_tray() const {
    return tray_ != nullptr;
}

NotificationPopup* DesktopNotifier::popup() {
    if (!popup_)
        popup_ = std::make_unique<NotificationPopup>(actions_.show_window);
    return popup_.get();
}

void DesktopNotifier::notify(const std::string& title, const std::string& message) {
    if (tray_ && QSystemTrayIcon::supportsMessages()) {
        tray_->showMessage(qs(title), qs(message), QSystemTrayIcon::Information, NOTIFICATION_MS);
        return;
    }
    popup()->show_message(title, message);
}

}  // namespace brm::ui
