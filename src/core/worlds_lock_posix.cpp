#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/errors.h"
#include "core/worlds_lock.h"

namespace brm::config::os {

long long try_lock_file(const std::filesystem::path& path) {
    // flock, not fcntl locks: those belong to the process and would be lost when any other
    // descriptor of the file in the process is closed.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw fs_error("No se pudo abrir", path, std::error_code(errno, std::generic_category()));
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return fd;
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK)
        return -1;
    throw fs_error("No se pudo bloquear", path, std::error_code(err, std::generic_category()));
}

void unlock_file(long long handle) noexcept {
    // Closing the only descriptor of this open file lets go of the lock.
    ::close(static_cast<int>(handle));
}

}  // namespace brm::config::os
#endif
