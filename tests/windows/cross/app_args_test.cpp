// The executable's arguments on Windows: read again from the UTF-16 command line, so letters
// outside the ANSI code page, blanks inside quotes and the game's own options reach start-up
// exactly as Steam passed them.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>

#include "support.h"
#include "update/self_path.h"

namespace brm::wintest {
namespace {

// Runs the probe with `command_line` (after its own quoted path) in `folder`; its lines.
std::vector<std::string> probe_arguments(const fs::path& folder, const std::wstring& command_line) {
    const fs::path probe = updater::executable_path().parent_path() / "brm_args_probe.exe";
    std::wstring line = L"\"" + probe.wstring() + L"\" " + command_line;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(probe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder.c_str(), &si, &pi)) {
        ADD_FAILURE() << "the probe did not start: " << ::GetLastError();
        return {};
    }
    EXPECT_EQ(::WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    std::ifstream in(folder / "args.txt", std::ios::binary);
    std::vector<std::string> out;
    for (std::string arg; std::getline(in, arg);)
        out.push_back(arg);
    return out;
}

TEST(WindowsApp, ArgumentsArriveInUtf8FromTheWideCommandLine) {
    struct Case {
        const char* name;
        std::wstring command_line;
        std::vector<std::string> args;
    } cases[] = {
        {"none", L"", {}},
        {"Steam's shortcut, split path and game options",
         L"--valheim-path C:\\Program Files (x86)\\Steam\\valheim.exe -console -style fusion",
         {"--valheim-path", "C:\\Program", "Files", "(x86)\\Steam\\valheim.exe", "-console",
          "-style", "fusion"}},
        {"quoted path with blanks",
         L"--valheim-path \"D:\\Mis juegos\\valheim.exe\"",
         {"--valheim-path", "D:\\Mis juegos\\valheim.exe"}},
        {"letters beyond the code page",
         L"\"\u00f1and\u00fa\" \u16d2\u16b1\u16d7 \u4e16\u754c",
         {"\xc3\xb1"
          "and\xc3\xba",
          "\xe1\x9b\x92\xe1\x9a\xb1\xe1\x9b\x97", "\xe4\xb8\x96\xe7\x95\x8c"}},
    };
    for (const auto& c : cases) {
        const Scratch scratch;
        EXPECT_EQ(probe_arguments(scratch.path(), c.command_line), c.args) << c.name;
    }
}

}  // namespace
}  // namespace brm::wintest
