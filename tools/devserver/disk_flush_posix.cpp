#include "devserver/disk_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/errors.h"

namespace brm::devserver {

namespace {

// fsync of a file or folder; a failure is the disk's, reported like any other write failure.
void flush_to_disk(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    const int err = errno;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw_if(std::error_code(err, std::generic_category()), "No se pudo guardar", path);
}

}  // namespace

void flush_file_to_disk(const std::filesystem::path& path) {
    flush_to_disk(path);
}

void flush_folder_to_disk(const std::filesystem::path& path) {
    flush_to_disk(path);
}

}  // namespace brm::devserver
