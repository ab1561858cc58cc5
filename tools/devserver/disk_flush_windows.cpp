#include "devserver/disk_flush.h"

#include <windows.h>

#include <system_error>

#include "core/errors.h"
#include "core/long_path.h"

namespace brm::devserver {

namespace {

std::error_code last_error() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

}  // namespace

void flush_file_to_disk(const std::filesystem::path& path) {
    // FlushFileBuffers needs a handle with write access; the sharing lets other readers be.
    const HANDLE h = ::CreateFileW(win::extended_path(path).c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::error_code ec;
    if (h == INVALID_HANDLE_VALUE) {
        ec = last_error();
    } else {
        if (!::FlushFileBuffers(h))
            ec = last_error();
        ::CloseHandle(h);
    }
    throw_if(ec, "No se pudo guardar", path);
}

void flush_folder_to_disk(const std::filesystem::path& path) {
    // Windows cannot flush a folder's handle (FlushFileBuffers refuses one): NTFS keeps its
    // names in its journal, which the flushed file beside them has already reached. Only the
    // folder's presence is checked, as the POSIX open would.
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec) && !ec)
        ec = std::make_error_code(std::errc::not_a_directory);
    throw_if(ec, "No se pudo guardar", path);
}

}  // namespace brm::devserver
