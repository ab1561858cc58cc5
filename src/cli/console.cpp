#include "cli/console.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "cli/console_buffer.h"
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace brm::cli {

bool is_terminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return ::isatty(::fileno(stream)) != 0;
#endif
}

void prepare_console() {
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(err, &mode))
        SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    write_consoles_as_utf16();
#endif
}

void write_err_now(const char* text, std::size_t size) {
#ifdef _WIN32
    (void)_write(2, text, static_cast<unsigned>(size));
#else
    (void)!::write(STDERR_FILENO, text, size);
#endif
}

HiddenInput::HiddenInput() {
#ifdef _WIN32
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(in, &mode) && SetConsoleMode(in, mode & ~ENABLE_ECHO_INPUT)) {
        saved_ = mode;
        hidden_ = true;
    }
#else
    termios t{};
    if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &t) == 0) {
        saved_ = t.c_lflag;
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        hidden_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
    }
#endif
}

HiddenInput::~HiddenInput() {
    if (!hidden_)
        return;
#ifdef _WIN32
    SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), static_cast<DWORD>(saved_));
#else
    termios t{};
    if (::tcgetattr(STDIN_FILENO, &t) == 0) {
        t.c_lflag = static_cast<tcflag_t>(saved_);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
#endif
}

}  // namespace brm::cli
