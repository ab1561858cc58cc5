#ifdef _WIN32
#include <windows.h>

#include <system_error>

#include "core/errors.h"
#include "core/worlds_lock.h"

namespace brm::config::os {

long long try_lock_file(const std::filesystem::path& path) {
    // Shared for reading and writing: the lock is the byte range below, not the file's opening.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw fs_error("No se pudo abrir", path,
                       std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    OVERLAPPED at{};
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return reinterpret_cast<long long>(h);
    const DWORD err = ::GetLastError();
    ::CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_SHARING_VIOLATION)
        return -1;
    throw fs_error("No se pudo bloquear", path,
                   std::error_code(static_cast<int>(err), std::system_category()));
}

void unlock_file(long long handle) noexcept {
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    OVERLAPPED at{};
    ::UnlockFileEx(h, 0, 1, 0, &at);
    ::CloseHandle(h);
}

}  // namespace brm::config::os
#endif
