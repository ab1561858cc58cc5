#include "cli/console_buffer.h"

#include <iostream>

#include "core/wide_text.h"

namespace brm::cli {
namespace {

// The length of the start of `text` that ends on a whole UTF-8 character: the bytes of a
// character cut at the end wait for the next flush.
std::size_t whole_characters(const std::string& text) {
    std::size_t end = text.size();
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;  // a continuation byte: look further back for the lead
        const std::size_t need = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (need > back)
            end = text.size() - back;
        break;
    }
    return end;
}

}  // namespace

ConsoleBuffer::int_type ConsoleBuffer::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        pending_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
}

std::streamsize ConsoleBuffer::xsputn(const char* text, std::streamsize size) {
    pending_.append(text, static_cast<std::size_t>(size));
    return size;
}

int ConsoleBuffer::sync() {
    const std::size_t whole = whole_characters(pending_);
    if (whole == 0)
        return 0;
    const std::wstring wide = utf8_to_wide(std::string_view(pending_).substr(0, whole));
    pending_.erase(0, whole);
    DWORD written = 0;
    return ::WriteConsoleW(screen_, wide.data(), static_cast<DWORD>(wide.size()), &written,
                           nullptr)
               ? 0
               : -1;
}

void write_consoles_as_utf16() {
    const struct {
        std::ostream& stream;
        DWORD which;
    } streams[] = {{std::cout, STD_OUTPUT_HANDLE}, {std::cerr, STD_ERROR_HANDLE}};
    for (const auto& s : streams) {
        const HANDLE h = ::GetStdHandle(s.which);
        DWORD mode = 0;
        if (h && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode)) {
            // Lives as long as the streams.
            static ConsoleBuffer* made[2] = {};
            ConsoleBuffer*& slot = made[s.which == STD_OUTPUT_HANDLE ? 0 : 1];
            slot = new ConsoleBuffer(h);
            s.stream.flush();
            s.stream.rdbuf(slot);
        }
    }
}

}  // namespace brm::cli
