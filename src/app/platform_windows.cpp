#include <windows.h>

#include <shellapi.h>

#include "app/platform.h"

namespace brm::app {
namespace {

std::string to_utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size - 1));  // without the terminating zero
    return out;
}

std::wstring to_wide(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 1)
        return {};
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

}  // namespace

std::vector<std::string> arguments(int, char**) {
    // argv went through the ANSI code page (or Qt's entry point): a world or folder name with
    // letters outside it would arrive as "?". The UTF-16 command line keeps them.
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    if (!wide)
        return args;
    for (int i = 1; i < count; ++i)
        args.push_back(to_utf8(wide[i]));
    LocalFree(wide);
    return args;
}

void report_failure(const std::string& message) {
    // A GUI-subsystem program has no console: without this box the user would see nothing.
    MessageBoxW(nullptr, to_wide(message).c_str(), L"BrasmereClient",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace brm::app
