#include <windows.h>

#include <gtest/gtest.h>

#include "background_process.h"
#include "core/wide_text.h"
#include "game/command_line.h"

namespace brm::test {

namespace {

// What the kill gives as exit code: a program of the tests never ends with it by itself.
constexpr UINT KILLED = 0xDEAD;

}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
    std::wstring command = utf8_to_wide(valheim::windows_command_line(argv));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No handle of the test is inherited: the program must not hold its files open.
    if (!::CreateProcessW(utf8_to_wide(argv.at(0)).c_str(), command.data(), nullptr, nullptr, FALSE,
                          0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot start " << argv.at(0) << ": error " << ::GetLastError();
        return;
    }
    ::CloseHandle(pi.hThread);
    id_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
}

BackgroundProcess::~BackgroundProcess() {
    kill();
}

bool BackgroundProcess::kill() {
    if (id_ == -1)
        return false;
    const HANDLE h = reinterpret_cast<HANDLE>(id_);
    id_ = -1;
    ::TerminateProcess(h, KILLED);
    ::WaitForSingleObject(h, INFINITE);
    DWORD code = 0;
    const bool killed = ::GetExitCodeProcess(h, &code) && code == KILLED;
    ::CloseHandle(h);
    return killed;
}

std::filesystem::path own_executable() {
    std::wstring buf(32768, L'\0');
    buf.resize(::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
    return buf;
}

unsigned long own_process_id() {
    return ::GetCurrentProcessId();
}

}  // namespace brm::test
