#pragma once
// Shortcut mode's turn at the worlds of its application folder: the play session waits while a
// window of the same folder runs a flow that changes the worlds, holds the worlds lock
// meanwhile, and tells that window to refresh once the session is over.

#include <filesystem>
#include <memory>

#include "sync/flow.h"

namespace brm::ui {

// The status line while another process of the folder works on the worlds.
inline constexpr const char* WAITING_FOR_WINDOW =
    "La ventana de Brasmere está trabajando con tus mundos; espero a que termine…";

// For LauncherOptions::lock_worlds: takes the worlds lock of `app_dir` (config::WorldsLock),
// waiting as work, with WAITING_FOR_WINDOW in the status line, for as long as another process
// holds it (the player may close the window meanwhile). Returns the handle that holds it;
// dropping the handle releases the lock and then tells the folder's window, if one runs, to
// refresh (tell_window, bounded). A lock file that cannot be made at all is logged and the
// session goes on without it.
flows::Flow<std::shared_ptr<void>> take_worlds_turn(std::filesystem::path app_dir);

}  // namespace brm::ui
