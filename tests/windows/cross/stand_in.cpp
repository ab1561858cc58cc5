// Stand-in for the game and for the client's executable. Writes what it was started with into
// "stand_in_report.txt" in its working folder (and on its standard output): its own path and
// size, the working folder, its console, and each argument on a line of its own, UTF-8. Then
// it reports the file that the handle numbered BRM_STAND_IN_HANDLE names in this process
// ("handle=" and the path, empty when it names none), writes BRM_STAND_IN_PAD_BYTES further
// bytes "x" on its standard output, waits
// BRM_STAND_IN_SLEEP_MS milliseconds (both 0 when unset) and ends with exit code 7.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "utf8.h"

namespace {

using brm::wintest::utf8;

std::wstring module_path() {
    std::wstring buf(32768, L'\0');
    buf.resize(::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
    return buf;
}

std::wstring current_folder() {
    std::wstring buf(32768, L'\0');
    buf.resize(::GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data()));
    return buf;
}

unsigned long long file_size(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The environment variable as a count; 0 when unset.
unsigned long number(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value ? std::wcstoul(value, nullptr, 10) : 0;
}

// The path of the file behind the handle the test names, if this process has such a handle:
// only an inherited one would be there.
std::wstring handle_file() {
    const auto value = number(L"BRM_STAND_IN_HANDLE");
    if (value == 0)
        return {};
    const HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
    DWORD flags = 0;
    if (!::GetHandleInformation(h, &flags) || ::GetFileType(h) != FILE_TYPE_DISK)
        return {};
    std::wstring buf(32768, L'\0');
    buf.resize(::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), 0));
    return buf;
}

std::string report(int argc, wchar_t** argv) {
    const std::wstring self = module_path();
    DWORD processes[8];
    std::string out = "exe=" + utf8(self) + "\n";
    out += "size=" + std::to_string(file_size(self)) + "\n";
    out += "cwd=" + utf8(current_folder()) + "\n";
    out += "console_processes=" + std::to_string(::GetConsoleProcessList(processes, 8)) + "\n";
    out += "console_window=" + std::string(::GetConsoleWindow() ? "1" : "0") + "\n";
    out += "code_page=" + std::to_string(::GetConsoleCP()) + "\n";
    out += "handle=" + utf8(handle_file()) + "\n";
    for (int i = 1; i < argc; ++i)
        out += "arg=" + utf8(argv[i]) + "\n";
    return out + "end\n";
}

// Written beside and renamed into place, so a reader never sees half a report.
void write_report(const std::string& text) {
    HANDLE h = ::CreateFileW(L"stand_in_report.tmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD wrote = 0;
    ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
    ::CloseHandle(h);
    ::MoveFileExW(L"stand_in_report.tmp", L"stand_in_report.txt", MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::string text = report(argc, argv);
    write_report(text);
    // Binary: the text mode of the C runtime would turn each line end into CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    std::fwrite(text.data(), 1, text.size(), stdout);
    const std::string pad(number(L"BRM_STAND_IN_PAD_BYTES"), 'x');
    std::fwrite(pad.data(), 1, pad.size(), stdout);
    std::fflush(stdout);
    ::Sleep(static_cast<DWORD>(number(L"BRM_STAND_IN_SLEEP_MS")));
    return 7;
}
