#pragma once
// UTF-8 and the UTF-16 of the Win32 API, for the Windows layers of every module.

#ifdef _WIN32

#include <string>
#include <string_view>

namespace brm {

// `utf8` as UTF-16, every byte of it (a NUL included); an invalid sequence becomes U+FFFD.
std::wstring utf8_to_wide(std::string_view utf8);

// The NUL-terminated UTF-16 text `text` as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string wide_to_utf8(const wchar_t* text);

}  // namespace brm

#endif
