// brasmereclient: start-up hands over to window mode or shortcut mode.

#include "app/platform.h"
#include "core/config.h"
#include "core/startup.h"
#include "core/worlds_lock.h"
#include "store/file_ops.h"
#include "store/leftovers.h"
#include "ui/modes.h"
#include "update/updater.h"

int main(int argc, char** argv) {
    brm::startup::Modes modes;
    modes.run_gui = &brm::ui::run_gui;
    modes.run_launcher = &brm::ui::run_launcher;
    modes.cleanup_old = [] { brm::updater::cleanup_old(); };
    // The settings without the token: settling touches only the worlds and backup folders.
    // Only with the worlds lock: an install another process of this folder is making right now
    // is no interrupted one.
    modes.settle_interrupted = [] {
        brm::config::WorldsLock lock(brm::config::APP_DIR());
        if (lock.try_acquire())
            brm::local::settle_at_start(brm::config::Config::load(nullptr));
    };
    modes.report_failure = &brm::app::report_failure;
    modes.attach_console = &brm::app::attach_console;
    const int status = brm::startup::run(brm::app::arguments(argc, argv), modes);
    // A closed window may leave a worker thread running (the game's wait, a download); the
    // log is flushed already, and static destructors must not run under that worker. What
    // that worker had in temporary folders goes now, as its flow will never end.
    brm::local::remove_temp_folders();
    brm::app::leave(status);
}
