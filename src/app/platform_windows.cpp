#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>

#include "app/platform.h"
#include "core/wide_text.h"

namespace brm::app {
namespace {

// A standard handle that leads somewhere: a console, a file or a pipe given by the parent.
bool leads_somewhere(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// The length of `text` without an unfinished UTF-8 sequence at its end.
std::size_t complete_utf8(const std::string& text) {
    std::size_t at = text.size();
    for (int back = 0; back < 4 && at > 0; ++back) {
        const auto c = static_cast<unsigned char>(text[at - 1]);
        if ((c & 0xC0) != 0x80) {  // the lead byte (or an ASCII one) of the last sequence
            const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            return static_cast<std::size_t>(back + 1) >= need ? text.size() : at - 1;
        }
        --at;
    }
    return text.size();
}

// Hands UTF-8 text to a console as UTF-16: the C runtime would pass bytes through a code page
// (the console's or the ANSI one) and show "Â«" for "«".
class ConsoleBuffer final : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            pending_ += traits_type::to_char_type(c);
            if (c == '\n')
                write_out();
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize n) override {
        pending_.append(text, static_cast<std::size_t>(n));
        if (pending_.find('\n') != std::string::npos)
            write_out();
        return n;
    }
    int sync() override {
        write_out();
        return 0;
    }

private:
    void write_out() {
        const std::size_t n = complete_utf8(pending_);
        const std::wstring text = utf8_to_wide(pending_.substr(0, n));
        pending_.erase(0, n);
        DWORD written = 0;
        if (!text.empty())
            WriteConsoleW(console_, text.data(), static_cast<DWORD>(text.size()), &written,
                          nullptr);
    }

    HANDLE console_;
    std::string pending_;
};

// Makes `stream` write to the standard handle `which` as UTF-16 when that is a console.
void write_wide_if_console(std::ostream& stream, DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (!is_console(handle))
        return;
    stream.flush();
    // Lives until the program ends; leave() flushes it.
    stream.rdbuf(new ConsoleBuffer(handle));
    stream.clear();
}

// Points the standard handle `which`, and the C runtime's `stream`, at the attached console.
void open_console_output(std::FILE* stream, DWORD which) {
    HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return;
    SetStdHandle(which, console);
    std::freopen("CONOUT$", "w", stream);
}

}  // namespace

void attach_console() {
    const bool out = leads_somewhere(STD_OUTPUT_HANDLE);
    const bool err = leads_somewhere(STD_ERROR_HANDLE);
    // Started from Explorer or a shortcut, the parent has no console: nobody would read it.
    // ERROR_ACCESS_DENIED: this process has a console already (Wine gives a GUI program its
    // parent's), only its handles are missing.
    if ((!out || !err) &&
        (AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED)) {
        if (!out)
            open_console_output(stdout, STD_OUTPUT_HANDLE);
        if (!err)
            open_console_output(stderr, STD_ERROR_HANDLE);
    }
    write_wide_if_console(std::cout, STD_OUTPUT_HANDLE);
    write_wide_if_console(std::cerr, STD_ERROR_HANDLE);
}

void leave(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // MinGW's C runtime has no quick_exit; _exit skips the static destructors just the same,
    // and the system ends the other threads before any library's clean-up runs.
    _exit(status);
}

std::vector<std::string> arguments(int, char**) {
    // argv went through the ANSI code page (or Qt's entry point): a world or folder name with
    // letters outside it would arrive as "?". The UTF-16 command line keeps them.
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    if (!wide)
        return args;
    for (int i = 1; i < count; ++i)
        args.push_back(wide_to_utf8(wide[i]));
    LocalFree(wide);
    return args;
}

void report_failure(const std::string& message) {
    // A GUI-subsystem program has no console: without this box the user would see nothing.
    MessageBoxW(nullptr, utf8_to_wide(message).c_str(), L"BrasmereClient",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace brm::app
