// Puts `brasmere` on a console of its own for the tests (cli/child_windows.cpp), one job per run:
//   console_helper handles PID  run inside the console: gives process PID a handle
//                               on the console's input and one on its screen, and prints their
//                               values ("INPUT SCREEN"); a program started with them as its
//                               standard input and error reads and writes that console.
//   console_helper ctrl-c PID   run outside: sends Ctrl-C to every process on the console of
//                               process PID, as the key does (the console's own input does not
//                               reach the programs under Wine).
// Exits 0 when done, 1 otherwise (the reason on the standard error).
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "console_helper: %s (error %lu)\n", what, ::GetLastError());
    return 1;
}

int give_handles(DWORD pid) {
    const HANDLE target = ::OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid);
    if (!target)
        return fail("OpenProcess");
    const wchar_t* names[] = {L"CONIN$", L"CONOUT$"};
    HANDLE given[2] = {};
    for (int i = 0; i < 2; ++i) {
        const HANDLE own = ::CreateFileW(names[i], GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
        if (own == INVALID_HANDLE_VALUE)
            return fail("CreateFileW");
        if (!::DuplicateHandle(::GetCurrentProcess(), own, target, &given[i], 0, FALSE,
                               DUPLICATE_SAME_ACCESS))
            return fail("DuplicateHandle");
        ::CloseHandle(own);
    }
    std::printf("%llu %llu\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(given[0])),
                static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(given[1])));
    std::fflush(stdout);
    return 0;
}

int send_ctrl_c(DWORD pid) {
    ::FreeConsole();
    if (!::AttachConsole(pid))
        return fail("AttachConsole");
    // The event reaches this process too: it must not end it before it has been sent to all.
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
        return fail("GenerateConsoleCtrlEvent");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3)
        return fail("uso: console_helper handles|ctrl-c PID");
    const DWORD pid = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    if (std::wcscmp(argv[1], L"handles") == 0)
        return give_handles(pid);
    if (std::wcscmp(argv[1], L"ctrl-c") == 0)
        return send_ctrl_c(pid);
    return fail("uso: console_helper handles|ctrl-c PID");
}
