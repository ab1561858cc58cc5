#pragma once
// The command line's text on a Windows console: written as UTF-16, whatever the console's code
// page, and a whole text at a time. Windows only.

#ifdef _WIN32

#include <windows.h>

#include <streambuf>
#include <string>

namespace brm::cli {

// A stream buffer that writes UTF-8 text to the console screen `screen` through WriteConsoleW,
// at each flush (std::cerr flushes after every output). A character cut between two flushes
// waits for its other bytes; invalid bytes become U+FFFD.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE screen) : screen_(screen) {}

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize size) override;
    int sync() override;

private:
    HANDLE screen_;
    std::string pending_;
};

// Puts a ConsoleBuffer under std::cout and std::cerr where they write to a console (a pipe or
// a file keeps its bytes as they are). The C runtime writes a text to the console a byte at a
// time under Wine, and a console shows each byte of a UTF-8 character on its own there.
void write_consoles_as_utf16();

}  // namespace brm::cli

#endif
