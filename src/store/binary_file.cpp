#include "store/binary_file.h"

#include <cerrno>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "core/errors.h"

namespace brm::local {

namespace {

std::FILE* open_stream(const std::filesystem::path& path, BinaryFile::Mode mode) {
#ifdef _WIN32
    return _wfopen(path.c_str(), mode == BinaryFile::Mode::read ? L"rb" : L"wb");
#else
    if (mode == BinaryFile::Mode::read) {
        return std::fopen(path.c_str(), "rb");
    }
    // O_NOFOLLOW: a symbolic link in the place of the target is refused, not written through.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return f;
#endif
}

}  // namespace

int seek64(std::FILE* f, std::int64_t offset, int whence) {
#ifdef _WIN32
    return _fseeki64(f, offset, whence);
#else
    return fseeko(f, static_cast<off_t>(offset), whence);
#endif
}

std::int64_t tell64(std::FILE* f) {
#ifdef _WIN32
    return _ftelli64(f);
#else
    return ftello(f);
#endif
}

BinaryFile::BinaryFile(const std::filesystem::path& path, Mode mode) : path_(path) {
    errno = 0;
    file_ = open_stream(path, mode);
    if (file_ == nullptr) {
        fail(mode == Mode::read ? "No se pudo abrir" : "No se pudo crear");
    }
}

BinaryFile::~BinaryFile() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void BinaryFile::fail(const char* action) {
    int err = errno != 0 ? errno : EIO;
    throw fs_error(action, path_, std::error_code(err, std::generic_category()));
}

std::size_t BinaryFile::read(void* buf, std::size_t n) {
    std::size_t got = std::fread(buf, 1, n, file_);
    if (got < n && std::ferror(file_)) {
        fail("No se pudo leer");
    }
    return got;
}

void BinaryFile::write(const void* buf, std::size_t n) {
    if (n > 0 && std::fwrite(buf, 1, n, file_) != n) {
        fail("No se pudo escribir");
    }
}

void BinaryFile::seek(std::uint64_t offset) {
    if (seek64(file_, static_cast<std::int64_t>(offset), SEEK_SET) != 0) {
        fail("No se pudo escribir");
    }
}

void BinaryFile::seek_end() {
    if (seek64(file_, 0, SEEK_END) != 0) {
        fail("No se pudo escribir");
    }
}

std::uint64_t BinaryFile::tell() {
    std::int64_t pos = tell64(file_);
    if (pos < 0) {
        fail("No se pudo leer");
    }
    return static_cast<std::uint64_t>(pos);
}

void BinaryFile::close() {
    if (file_ == nullptr) {
        return;
    }
    std::FILE* f = file_;
    file_ = nullptr;
    errno = 0;
    if (std::fclose(f) != 0) {
        fail("No se pudo escribir");
    }
}

}  // namespace brm::local
