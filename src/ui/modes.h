#pragma once
// The two modes of the program, as start-up hands over to them. Each creates the application
// (see app_shell.h), builds its window, runs the event loop until the window closes and returns
// the exit status.

#include <string>
#include <vector>

namespace brm::ui {

// Window mode: the main window with the world table. One instance per application folder: a
// second start brings the running window to the front and returns 0.
int run_gui();

// Shortcut mode: one play session in the small progress window. `valheim_path` is the value of
// --valheim-path and `extra` the remaining arguments, both exactly as the command line held them.
int run_launcher(const std::string& valheim_path, const std::vector<std::string>& extra);

}  // namespace brm::ui
