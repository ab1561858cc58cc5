#pragma once
// The form of a path that the Windows file calls take beyond 260 characters. Windows code only;
// header-only, so every layer's Windows branch can use it without another library.

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <string>

namespace brm::win {

// `path` as an extended-length Windows path: absolute (a relative one is read from the current
// folder), "." and ".." resolved, every "/" turned into "\", and prefixed with "\\?\" (a share
// "\\server\share\..." becomes "\\?\UNC\server\share\..."). A path already in that form, or a
// device path ("\\.\..."), is returned unchanged; an empty path stays empty. Such a path is for
// the system's W functions only: std::filesystem does not read the prefix.
inline std::wstring extended_path(const std::filesystem::path& path) {
    std::wstring text = path.native();
    if (text.empty())
        return text;
    for (wchar_t& c : text) {
        if (c == L'/')
            c = L'\\';
    }
    if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\"))
        return text;
    // GetFullPathNameW has no length limit of its own; it resolves "." and ".." and the
    // current folder, which the system stops doing once the prefix is there.
    DWORD n = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return text;  // the call that uses it reports the fault
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(text.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size())
        return text;
    full.resize(n);
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace brm::win
#endif
