// A GUI-subsystem program started from a console: its help, usage errors and start-up failures
// reach that console (the window program has no console of its own), output it was given in a
// pipe stays there, and the console's code page is the player's again once it has ended.
#include <gtest/gtest.h>

#include <windows.h>

#include "support.h"
#include "update/self_path.h"

namespace brm::wintest {
namespace {

struct Started {
    DWORD status = 0;
    std::string piped;  // what arrived in the pipe, when one was given
};

// Runs the console probe with `args`: with `pipe`, its stdout and stderr in a pipe of ours;
// otherwise without any standard handle, as Windows starts a GUI program from a console (Wine
// would hand it the console's handles). `flags` go to CreateProcess.
Started run_probe(const std::wstring& args, bool pipe, DWORD flags = 0) {
    const fs::path exe = updater::executable_path().parent_path() / "brm_console_probe.exe";
    std::wstring line = L"\"" + exe.wstring() + L"\" " + args;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    if (pipe) {
        ::CreatePipe(&read_end, &write_end, &inherit, 0);
        ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        si.hStdOutput = write_end;
        si.hStdError = write_end;
    }
    PROCESS_INFORMATION pi{};
    Started run;
    const BOOL started = ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, pipe, flags,
                                          nullptr, nullptr, &si, &pi);
    if (write_end)
        ::CloseHandle(write_end);
    if (!started) {
        ADD_FAILURE() << "the probe did not start: " << ::GetLastError();
        run.status = 99;
        return run;
    }
    if (read_end) {
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
            run.piped.append(buffer, got);
        ::CloseHandle(read_end);
    }
    EXPECT_EQ(::WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    ::GetExitCodeProcess(pi.hProcess, &run.status);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return run;
}

// A console of this test's own for the duration of a test; our standard handles (the pipe to
// ctest) are kept.
class WindowsConsole : public testing::Test {
protected:
    void SetUp() override {
        for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
            saved_.push_back(::GetStdHandle(which));
        ::FreeConsole();
        ASSERT_TRUE(::AllocConsole()) << ::GetLastError();
        screen_ =
            ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(screen_, INVALID_HANDLE_VALUE);
        CONSOLE_SCREEN_BUFFER_INFO info{};
        // Wine's console needs a display (Xvfb) to keep a screen.
        if (!::GetConsoleScreenBufferInfo(screen_, &info))
            GTEST_SKIP() << "Wine no abrió una consola con pantalla (¿falta Xvfb?)";
        app_ = std::make_unique<EnvVar>(L"BRM_CLIENT_HOME", (scratch_.path() / "app").wstring());
    }
    void TearDown() override {
        app_.reset();
        if (screen_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(screen_);
        ::FreeConsole();
        const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (std::size_t i = 0; i < saved_.size(); ++i)
            ::SetStdHandle(which[i], saved_[i]);
    }

    // Everything the console shows, row after row, and the screen emptied for the next case.
    std::wstring take_screen() {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ::GetConsoleScreenBufferInfo(screen_, &info);
        const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
        std::wstring text(cells, L' ');
        DWORD got = 0;
        ::ReadConsoleOutputCharacterW(screen_, text.data(), cells, {0, 0}, &got);
        text.resize(got);
        DWORD written = 0;
        ::FillConsoleOutputCharacterW(screen_, L' ', cells, {0, 0}, &written);
        ::SetConsoleCursorPosition(screen_, {0, 0});
        return text;
    }

    Scratch scratch_;
    HANDLE screen_ = INVALID_HANDLE_VALUE;
    std::vector<HANDLE> saved_;
    std::unique_ptr<EnvVar> app_;
};

TEST_F(WindowsConsole, HelpErrorsAndFailuresReachTheConsoleItWasStartedFrom) {
    write_bytes(scratch_.path() / "ocupado", "un archivo");
    const struct {
        const char* name;
        std::wstring args;
        const wchar_t* home;  // BRM_CLIENT_HOME, when the case needs its own
        DWORD status;
        std::wstring shown;
    } cases[] = {
        {"help", L"--help", nullptr, 0,
         L"uso: brasmereclient [-h] [--version] [--valheim-path VALHEIM_PATH]"},
        {"help's options", L"-h", nullptr, 0, L"muestra esta ayuda y termina"},
        {"usage error", L"--valheim-path", nullptr, 2,
         L"brasmereclient: error: el argumento --valheim-path necesita un valor"},
        // A failure message holds the folder's name and «», beyond the console's code page.
        {"start-up failure", L"", L"ocupado\\Ñandú", 1,
         L"BrasmereClient no pudo iniciarse: No se pudo crear la carpeta «"},
        {"start-up failure's folder name", L"", L"ocupado\\Ñandú", 1, L"ocupado\\Ñandú»"},
    };
    const UINT code_page = ::GetConsoleOutputCP();
    for (const auto& c : cases) {
        std::unique_ptr<EnvVar> home;
        if (c.home)
            home =
                std::make_unique<EnvVar>(L"BRM_CLIENT_HOME", (scratch_.path() / c.home).wstring());
        const Started run = run_probe(c.args, false);
        EXPECT_EQ(run.status, c.status) << c.name;
        const std::wstring screen = take_screen();
        EXPECT_NE(screen.find(c.shown), std::wstring::npos) << c.name << ": " << utf8(screen);
        EXPECT_EQ(::GetConsoleOutputCP(), code_page) << c.name;
    }
    // Window mode prints nothing, and nothing reaches the console.
    EXPECT_EQ(run_probe(L"", false).status, 0u);
    EXPECT_EQ(take_screen().find_first_not_of(L' '), std::wstring::npos);
}

TEST_F(WindowsConsole, OutputGivenToAPipeStaysThere) {
    const Started run = run_probe(L"--help", true);
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(run.piped.rfind("uso: brasmereclient [-h]", 0), 0u) << run.piped;
    EXPECT_EQ(take_screen().find(L"uso:"), std::wstring::npos);
}

TEST_F(WindowsConsole, WithoutAnyConsoleTheHelpStillEndsAtOnce) {
    EXPECT_EQ(run_probe(L"--help", false, DETACHED_PROCESS).status, 0u);
    EXPECT_EQ(run_probe(L"--valheim-path", false, DETACHED_PROCESS).status, 2u);
}

}  // namespace
}  // namespace brm::wintest
