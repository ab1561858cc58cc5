#include "core/file_lock.h"

#include <system_error>
#include <utility>

#include "core/errors.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace brm::config {
namespace {

void make_folder(const std::filesystem::path& path) {
    if (!path.has_parent_path())
        return;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    throw_if(ec, "No se pudo crear la carpeta", path.parent_path());
}

}  // namespace

#ifdef _WIN32

std::optional<FileLock> FileLock::try_acquire(const std::filesystem::path& path) {
    make_folder(path);
    // No sharing at all: any other open, ours or another process's, fails until the handle goes,
    // and Windows closes it when the process ends. Not inherited by the game it starts.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
            return std::nullopt;
        throw fs_error("No se pudo abrir", path, {static_cast<int>(err), std::system_category()});
    }
    FileLock lock;
    lock.handle_ = h;
    return lock;
}

bool FileLock::is_held(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_SHARING_VIOLATION;
    ::CloseHandle(h);
    return false;
}

void FileLock::release() noexcept {
    if (handle_)
        ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

#else

std::optional<FileLock> FileLock::try_acquire(const std::filesystem::path& path) {
    make_folder(path);
    // Close-on-exec: a game started while the lock is held must not keep it alive.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw fs_error("No se pudo abrir", path, {errno, std::generic_category()});
    // flock belongs to the open file: a second open in this very process conflicts too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return std::nullopt;
        throw fs_error("No se pudo bloquear", path, {err, std::generic_category()});
    }
    FileLock lock;
    lock.fd_ = fd;
    return lock;
}

bool FileLock::is_held(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // also drops the lock taken just to look
    return held;
}

void FileLock::release() noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

#endif

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, nullptr);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

}  // namespace brm::config
