#include <windows.h>

#include <atomic>
#include <csignal>

#include "devserver/program_support.h"

namespace brm::devserver {

namespace {

// Set by the handler's thread (the system starts one for each console event); a manual-reset
// event, so a second event before the wait changes nothing.
HANDLE stopped = nullptr;
std::atomic<int> stop_signal{0};

BOOL WINAPI on_console_event(DWORD event) {
    int sig = 0;
    switch (event) {
        case CTRL_C_EVENT: sig = SIGINT; break;
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT: sig = SIGTERM; break;
        default: return FALSE;
    }
    int none = 0;
    stop_signal.compare_exchange_strong(none, sig);
    ::SetEvent(stopped);
    // The system ends the process as soon as a close or shut-down handler returns: the
    // waiting thread must get to stop the server first (it has a few seconds).
    if (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::Sleep(INFINITE);
    return TRUE;
}

}  // namespace

StopSignals::StopSignals() {
    stopped = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

int StopSignals::wait() {
    ::WaitForSingleObject(stopped, INFINITE);
    return stop_signal.load();
}

}  // namespace brm::devserver
