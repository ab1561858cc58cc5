#include "store/binary_file.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "core/long_path.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "core/errors.h"

namespace brm::local {

namespace {

// Opens the stream; nullptr with `ec` set to the system's reason on failure.
std::FILE* open_stream(const std::filesystem::path& path, BinaryFile::Mode mode,
                       std::error_code& ec) {
    const bool reading = mode == BinaryFile::Mode::read;
#ifdef _WIN32
    // The system's own call on the long form: _wfopen fails beyond 260 characters. Shared as
    // the C runtime shares a file, and a file read may be replaced meanwhile (the game saves
    // by rename).
    HANDLE h = ::CreateFileW(
        win::extended_path(path).c_str(), reading ? GENERIC_READ : GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | (reading ? FILE_SHARE_DELETE : 0), nullptr,
        reading ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ec = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h),
                                     (reading ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
    if (fd < 0) {
        ec = std::error_code(errno != 0 ? errno : EMFILE, std::generic_category());
        ::CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = ::_fdopen(fd, reading ? "rb" : "wb");
    if (f == nullptr) {
        ec = std::error_code(errno != 0 ? errno : EMFILE, std::generic_category());
        ::_close(fd);  // closes the handle too
    }
    return f;
#else
    if (reading) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr)
            ec = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
        return f;
    }
    // O_NOFOLLOW: a symbolic link in the place of the target is refused, not written through.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        ec = std::error_code(errno, std::generic_category());
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        ec = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
        ::close(fd);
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
    std::error_code ec;
    file_ = open_stream(path, mode, ec);
    if (file_ == nullptr)
        throw fs_error(mode == Mode::read ? "No se pudo abrir" : "No se pudo crear", path, ec);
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
