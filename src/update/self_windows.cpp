#include <windows.h>

#include <string>
#include <system_error>

#include "core/errors.h"
#include "update/self_path.h"

namespace brm::updater {

std::filesystem::path executable_path() {
    // The path may be longer than MAX_PATH: grow the buffer until it fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            throw fs_error(
                "No se pudo saber la ruta del programa", {},
                std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
        }
        if (n < buffer.size())
            return std::filesystem::path(buffer.substr(0, n));
        buffer.resize(buffer.size() * 2);
    }
}

void rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::error_code& ec) {
    ec.clear();
    // No MOVEFILE_COPY_ALLOWED: both files lie in the executable's folder, and a copy would not
    // work on a running executable anyway.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        ec = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

}  // namespace brm::updater
