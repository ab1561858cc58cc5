#include "ui/single_instance.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSysInfo>

#include <chrono>
#include <string>
#include <thread>

#include "core/errors.h"
#include "core/log.h"
#include "core/sha256.h"

namespace brm::ui {
namespace {

using Clock = std::chrono::steady_clock;

// One line per connection; anything longer is not ours.
constexpr qint64 MAX_LINE = 64;

const char* line_of(WindowMessage message) {
    switch (message) {
        case WindowMessage::activate: return "activate\n";
        case WindowMessage::refresh: return "refresh\n";
        case WindowMessage::steam_start: return "steam-start\n";
    }
    return "\n";
}

int ms_left(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// This machine's name as QLockFile writes it into a lock file.
QString lock_host_name() {
#ifdef _WIN32
    return qEnvironmentVariable("COMPUTERNAME");
#else
    return QSysInfo::machineHostName();
#endif
}

// Whether the lock file names this very process. QLockFile counts a lock as held while its
// process id runs under the same program name; a window killed earlier whose id has come back
// to this start (Windows reuses ids; a fresh Wine session hands out the same ones every time)
// would otherwise make every later start end quietly, without a window. This process has not
// taken the lock, so such a file is a dead one's.
bool held_in_our_name(const QLockFile& lock) {
    qint64 pid = 0;
    QString host, app;
    if (!lock.getLockInfo(&pid, &host, &app) || pid != QCoreApplication::applicationPid())
        return false;
    return host.isEmpty() || host == lock_host_name();
}

}  // namespace

QString window_server_name(const std::filesystem::path& app_dir) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(app_dir, ec);
    if (ec)
        absolute = app_dir;
    std::string key = path_text(absolute.lexically_normal());
    while (key.size() > 1 && (key.back() == '/' || key.back() == '\\'))
        key.pop_back();
#ifdef _WIN32
    key = QString::fromStdString(key).toLower().toStdString();
#endif
    return QStringLiteral("brasmere-") + QString::fromStdString(sha256_hex(key).substr(0, 16));
}

bool tell_window(const std::filesystem::path& app_dir, WindowMessage message,
                 std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    QLocalSocket socket;
    socket.connectToServer(window_server_name(app_dir));
    if (!socket.waitForConnected(ms_left(deadline)))
        return false;
    socket.write(line_of(message));
    if (!socket.waitForBytesWritten(ms_left(deadline)))
        return false;
    // The window answers once it has emitted the signal, so the caller knows it was heard.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(ms_left(deadline)))
            return false;
    }
    return socket.readLine(MAX_LINE).trimmed() == "ok";
}

SingleInstance::SingleInstance(std::filesystem::path app_dir, QObject* parent)
    : QObject(parent),
      app_dir_(std::move(app_dir)),
      lock_(QString::fromStdString(path_text(app_dir_ / WINDOW_LOCK_FILE))) {
    // Only a lock whose process has died is stale: a window may stay open for days.
    lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim() {
    std::error_code ec;
    std::filesystem::create_directories(app_dir_, ec);  // start-up made it; a test may not
    // The holder may have just started and not listen yet, or be on its way out (a self-update
    // starts the new version before the old one has ended): ask it, and try the lock again.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    for (;;) {
        if (lock_.tryLock(0)) {
            window_ = true;
            listen();
            return true;
        }
        if (lock_.error() == QLockFile::LockFailedError && held_in_our_name(lock_)) {
            lock_.removeStaleLockFile();
            continue;
        }
        if (lock_.error() != QLockFile::LockFailedError) {
            // Without a lock file there is no telling who else runs; a window is better than none.
            log::get("brm.gui")->warn("No se pudo crear {}; sigo sin comprobar otras ventanas.",
                                      WINDOW_LOCK_FILE);
            listen();
            return true;
        }
        if (tell_window(app_dir_, WindowMessage::activate, std::chrono::seconds(1)))
            return false;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void SingleInstance::listen() {
    const QString name = window_server_name(app_dir_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::serve_connection);
    if (server_->listen(name))
        return;
    // We hold the lock, so a socket of that name was left by a window that died.
    QLocalServer::removeServer(name);
    if (!server_->listen(name))
        log::get("brm.gui")->warn("No se pudo escuchar a otras instancias: {}",
                                  server_->errorString().toStdString());
}

void SingleInstance::serve_connection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > MAX_LINE)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(MAX_LINE).trimmed();
            if (line == "activate") {
                emit activation_requested();
            } else if (line == "refresh") {
                emit refresh_requested();
            } else if (line == "steam-start") {
                const bool taken = steam_start_taker_ && steam_start_taker_();
                socket->write(taken ? "ok\n" : "no\n");
                socket->disconnectFromServer();
                return;
            } else {
                socket->abort();
                return;
            }
            socket->write("ok\n");
            socket->disconnectFromServer();
        });
    }
}

}  // namespace brm::ui
