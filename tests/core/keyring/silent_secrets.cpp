// A Secret Service that takes every call and never answers: the session bus of the time-out
// tests. Prints "listo" once it owns the service name.

#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

namespace {

class Silent final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    // Taking the message without a reply leaves the caller waiting.
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Silent silent;
    if (!bus.registerVirtualObject("/org/freedesktop/secrets", &silent, QDBusConnection::SubPath) ||
        !bus.registerService("org.freedesktop.secrets")) {
        std::fprintf(stderr, "no se pudo registrar el servicio\n");
        return 1;
    }
    std::printf("listo\n");
    std::fflush(stdout);
    return app.exec();
}
