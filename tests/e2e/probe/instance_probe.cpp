// brm_instance_probe window APP_DIR   claims window mode on APP_DIR: prints "window" and then
//                                     one line per message received ("activate", "refresh"),
//                                     running until it is ended; or prints "second" and exits 0
// brm_instance_probe hold APP_DIR MS  holds the window's lock file for MS ms without listening,
//                                     as a window on its way out does: prints "held"
// brm_instance_probe tell APP_DIR MESSAGE
//                                     sends "activate" or "refresh": prints "delivered" or
//                                     "nobody", exits 0

#include <QCoreApplication>
#include <QLockFile>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ui/single_instance.h"

namespace {

void say(const char* line) {
    std::puts(line);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    const std::filesystem::path app_dir = argv[2];
    QCoreApplication app(argc, argv);
    if (mode == "tell" && argc == 4) {
        const auto message = std::string(argv[3]) == "activate" ? brm::ui::WindowMessage::activate
                                                                : brm::ui::WindowMessage::refresh;
        say(brm::ui::tell_window(app_dir, message) ? "delivered" : "nobody");
        return 0;
    }
    if (mode == "hold" && argc == 4) {
        QLockFile lock(QString::fromStdString((app_dir / brm::ui::WINDOW_LOCK_FILE).string()));
        if (!lock.tryLock(0))
            return 1;
        say("held");
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[3])));
        return 0;
    }
    if (mode != "window")
        return 2;
    brm::ui::SingleInstance instance(app_dir);
    if (!instance.claim()) {
        say("second");
        return 0;
    }
    QObject::connect(&instance, &brm::ui::SingleInstance::activation_requested,
                     [] { say("activate"); });
    QObject::connect(&instance, &brm::ui::SingleInstance::refresh_requested,
                     [] { say("refresh"); });
    say("window");
    return app.exec();
}
