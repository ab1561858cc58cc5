#pragma once
// UTF-16 text of the Win32 API as UTF-8: for the Windows tests and for the small programs
// beside them (the stand-in, our tasklist), which link nothing of the tests, hence inline.
#include <windows.h>

#include <string>

namespace brm::wintest {

// `text` as UTF-8, every character of it; an unpaired surrogate becomes U+FFFD.
inline std::string utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

}  // namespace brm::wintest
