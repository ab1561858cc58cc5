#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/errors.h"
#include "store/os_fs.h"

namespace brm::local::os {

FileStat stat_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw fs_error("No se pudo leer el estado de", path,
                       std::error_code(errno, std::generic_category()));
    }
    FileStat out;
    out.folder = S_ISDIR(st.st_mode);
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                   static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    out.volume = static_cast<std::uint64_t>(st.st_dev);
    out.index = static_cast<std::uint64_t>(st.st_ino);
    return out;
}

InputFile::InputFile(const std::filesystem::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        throw fs_error("No se pudo abrir", path, std::error_code(errno, std::generic_category()));
    }
}

InputFile::~InputFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::size_t InputFile::read(void* buf, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd_, buf, n);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR) {
            throw fs_error("No se pudo leer", path_,
                           std::error_code(errno, std::generic_category()));
        }
    }
}

std::size_t InputFile::read_at(void* buf, std::size_t n, std::uint64_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR) {
            throw fs_error("No se pudo leer", path_,
                           std::error_code(errno, std::generic_category()));
        }
    }
}

OutputFile::OutputFile(const std::filesystem::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        throw fs_error("No se pudo crear", path, std::error_code(errno, std::generic_category()));
    }
}

OutputFile::~OutputFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

void OutputFile::write(const void* buf, std::size_t n) {
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        const ssize_t put = ::write(fd_, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // A write that takes nothing without an error would loop forever: call it a full disk.
            const int err = put < 0 ? errno : ENOSPC;
            throw fs_error("No se pudo escribir", path_,
                           std::error_code(err, std::generic_category()));
        }
        p += put;
        n -= static_cast<std::size_t>(put);
    }
}

void OutputFile::close() {
    if (fd_ < 0)
        return;
    const int fd = fd_;
    fd_ = -1;
    // No retry on EINTR: Linux has closed the descriptor already.
    if (::close(fd) != 0 && errno != EINTR) {
        throw fs_error("No se pudo escribir", path_,
                       std::error_code(errno, std::generic_category()));
    }
}

namespace {

Kind kind_from(std::filesystem::file_type type) {
    switch (type) {
        case std::filesystem::file_type::not_found: return Kind::none;
        case std::filesystem::file_type::regular: return Kind::file;
        case std::filesystem::file_type::directory: return Kind::folder;
        default: return Kind::other;
    }
}

}  // namespace

// Linux has no length limit of this kind: the standard library serves.
Kind kind_of(const std::filesystem::path& path, std::error_code& ec) {
    const auto st = std::filesystem::symlink_status(path, ec);
    if (st.type() == std::filesystem::file_type::not_found)
        ec.clear();  // libstdc++ leaves ENOENT set beside "not found"
    return ec ? Kind::none : kind_from(st.type());
}

std::vector<Entry> list_folder(const std::filesystem::path& path, std::error_code& ec) {
    std::vector<Entry> out;
    std::filesystem::directory_iterator it(path, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // The type comes from the listing (d_type) where the file system gives it: the entry's
        // is_* answer from it, where its symlink_status() would call lstat for every entry.
        const bool link = it->is_symlink(ec);
        Kind kind = Kind::other;
        if (!ec && !link) {
            if (it->is_regular_file(ec))
                kind = Kind::file;
            else if (!ec && it->is_directory(ec))
                kind = Kind::folder;
        }
        if (ec)
            break;
        out.push_back({it->path(), kind});
    }
    return out;
}

bool make_folder(const std::filesystem::path& path, std::error_code& ec) {
    return std::filesystem::create_directory(path, ec);
}

void copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
               std::error_code& ec) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
}

void remove_entry(const std::filesystem::path& path, std::error_code& ec) {
    std::filesystem::remove(path, ec);
    // Below a file nothing can lie: as absent as ENOENT, which remove() already ignores.
    if (ec == std::errc::not_a_directory)
        ec.clear();
}

std::optional<std::uint64_t> free_space(const std::filesystem::path& path) {
    std::error_code ec;
    const auto space = std::filesystem::space(path, ec);
    if (ec)
        return std::nullopt;
    return static_cast<std::uint64_t>(space.available);
}

void remove_tree(const std::filesystem::path& path, std::error_code& ec) {
    std::filesystem::remove_all(path, ec);
}

void rename_path(const std::filesystem::path& from, const std::filesystem::path& to,
                 std::error_code& ec) {
    std::filesystem::rename(from, to, ec);
}

void copy_mtime(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(from, ec);
    throw_if(ec, "No se pudo leer la fecha de", from);
    std::filesystem::last_write_time(to, t, ec);
    throw_if(ec, "No se pudo cambiar la fecha de", to);
}

void set_file_times(const std::filesystem::path& path, std::int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        throw fs_error("No se pudo cambiar la fecha de", path,
                       std::error_code(errno, std::generic_category()));
    }
}

std::optional<std::tm> local_time(std::int64_t seconds) {
    std::tm out{};
    const time_t t = static_cast<time_t>(seconds);
    if (::localtime_r(&t, &out) == nullptr)
        return std::nullopt;
    return out;
}

std::optional<std::int64_t> from_local_time(std::tm tm) {
    tm.tm_isdst = -1;
    errno = 0;
    const time_t t = std::mktime(&tm);
    // -1 is also a valid moment (one second before the epoch); errno tells them apart.
    if (t == static_cast<time_t>(-1) && errno != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(t);
}

}  // namespace brm::local::os
