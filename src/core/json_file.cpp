#include "core/json_file.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/errors.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace brm::config {
namespace {

std::filesystem::path temp_beside(const std::filesystem::path& path) {
    auto tmp = path;
    tmp.replace_extension(".tmp");
    // A target that is itself "*.tmp" must not be its own temporary file.
    if (tmp == path)
        tmp += ".tmp";
    return tmp;
}

std::error_code last_error() {
#ifdef _WIN32
    return {static_cast<int>(::GetLastError()), std::system_category()};
#else
    return {errno, std::generic_category()};
#endif
}

#ifdef _WIN32

// Writes, flushes and closes `tmp`; returns the first error.
std::error_code write_flushed(const std::filesystem::path& tmp, const std::string& bytes,
                              unsigned /*mode*/) {
    HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    std::error_code ec;
    std::size_t done = 0;
    while (!ec && done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD wrote = 0;
        if (!::WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr))
            ec = last_error();
        else
            done += wrote;
    }
    // The data must be on the disk before the rename makes it the target.
    if (!ec && !::FlushFileBuffers(h))
        ec = last_error();
    if (!::CloseHandle(h) && !ec)
        ec = last_error();
    return ec;
}

std::error_code replace(const std::filesystem::path& tmp, const std::filesystem::path& path) {
    if (!::MoveFileExW(tmp.c_str(), path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_error();
    return {};
}

#else

std::error_code write_flushed(const std::filesystem::path& tmp, const std::string& bytes,
                              unsigned mode) {
    // A leftover temporary file may carry a wider mode; a fresh one gets `mode` from birth.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
        return last_error();
    int fd =
        ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return last_error();
    std::error_code ec;
    std::size_t done = 0;
    while (!ec && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ec = last_error();
        else
            done += static_cast<std::size_t>(n);
    }
    // A power cut after the rename must not leave an empty file: flush the data first.
    if (!ec && ::fsync(fd) != 0)
        ec = last_error();
    if (::close(fd) != 0 && !ec)
        ec = last_error();
    return ec;
}

std::error_code replace(const std::filesystem::path& tmp, const std::filesystem::path& path) {
    if (::rename(tmp.c_str(), path.c_str()) != 0)
        return last_error();
    // Makes the rename itself durable; a folder that cannot be synced changes nothing above.
    auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

#endif

}  // namespace

std::optional<nlohmann::ordered_json> _read_json(const std::filesystem::path& path) {
    std::string text;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        // libstdc++ throws from the buffer when the path is a folder.
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad())
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The lexer rejects ill-formed UTF-8 inside texts and skips a leading byte order mark.
    auto data = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (data.is_discarded())
        return std::nullopt;
    return data;
}

std::string _json_text(const nlohmann::ordered_json& data, const std::filesystem::path& path) {
    std::string text;
    try {
        text = data.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::type_error&) {
        throw FsError("No se pudo escribir «" + path_text(path) + "»: un texto no es UTF-8 válido.",
                      path);
    }
#ifdef _WIN32
    // Texts escape their own line breaks, so every '\n' left is a line end of the layout.
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    text = std::move(crlf);
#endif
    return text;
}

void _write_file_atomic(const std::filesystem::path& path, const std::string& bytes,
                        unsigned mode) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        throw_if(ec, "No se pudo crear la carpeta", path.parent_path());
    }
    const auto tmp = temp_beside(path);
    std::error_code ec = write_flushed(tmp, bytes, mode);
    if (!ec)
        ec = replace(tmp, path);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        throw fs_error("No se pudo escribir", path, ec);
    }
}

void _write_json(const std::filesystem::path& path, const nlohmann::ordered_json& data) {
    _write_file_atomic(path, _json_text(data, path));
}

}  // namespace brm::config
