// Stand-in for the window program as a GUI-subsystem executable: the real start-up with the
// executable's Windows layer (arguments, console), and modes that only return. Its help and
// usage errors must reach the console it was started from, as brasmereclient.exe's do.
#include "app/platform.h"
#include "core/startup.h"

int main(int argc, char** argv) {
    brm::startup::Modes modes;
    modes.run_gui = [] { return 0; };
    modes.run_launcher = [](const std::string&, const std::vector<std::string>&) { return 0; };
    modes.attach_console = &brm::app::attach_console;
    const int status = brm::startup::run(brm::app::arguments(argc, argv), modes);
    brm::app::leave(status);
}
