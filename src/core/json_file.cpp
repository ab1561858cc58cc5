#include "core/json_file.h"

#include <ctime>
#include <system_error>

#include "core/errors.h"
#include "core/log.h"

#ifdef _WIN32
#include <windows.h>

#include "core/long_path.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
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

std::string local_stamp_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    ::localtime_s(&tm, &now);
#else
    ::localtime_r(&now, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return buf;
}

std::error_code last_error() {
#ifdef _WIN32
    return {static_cast<int>(::GetLastError()), std::system_category()};
#else
    return {errno, std::generic_category()};
#endif
}

#ifdef _WIN32

// The bytes of a regular file of at most `limit` bytes; nullopt for anything else.
std::optional<std::string> read_regular(const std::filesystem::path& path, std::uint64_t limit) {
    HANDLE h = ::CreateFileW(win::extended_path(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<std::string> out;
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    // A disk file that is no folder: pipes, consoles and devices are refused.
    if (::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) &&
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && ::GetFileSizeEx(h, &size) &&
        static_cast<std::uint64_t>(size.QuadPart) <= limit) {
        std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
        std::size_t done = 0;
        bool ok = true;
        while (ok && done < bytes.size()) {
            DWORD got = 0;
            ok = ::ReadFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got,
                            nullptr) &&
                 got > 0;
            done += got;
        }
        if (ok)
            out = std::move(bytes);
    }
    ::CloseHandle(h);
    return out;
}

// Writes, flushes and closes `tmp`; returns the first error.
std::error_code write_flushed(const std::filesystem::path& tmp, const std::string& bytes,
                              unsigned /*mode*/) {
    HANDLE h = ::CreateFileW(win::extended_path(tmp).c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    if (!::MoveFileExW(win::extended_path(tmp).c_str(), win::extended_path(path).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_error();
    return {};
}

#else

// The bytes of a regular file of at most `limit` bytes; nullopt for anything else.
std::optional<std::string> read_regular(const std::filesystem::path& path, std::uint64_t limit) {
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) <= limit) {
        std::string bytes;
        char buf[65536];
        bool ok = true;
        // Read to the end, not to the size seen: the file may have grown, up to the limit.
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > limit) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            bytes.append(buf, static_cast<std::size_t>(n));
        }
        if (ok)
            out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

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

bool nests_deeper(std::string_view text, int limit) {
    int depth = 0;
    bool in_text = false;
    bool escaped = false;
    for (char c : text) {
        if (in_text) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_text = false;
        } else if (c == '"') {
            in_text = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}


JsonRead _read_json_file(const std::filesystem::path& path) {
    JsonRead out;
    std::error_code ec;
    const auto st = std::filesystem::symlink_status(path, ec);
    out.present = !ec && std::filesystem::exists(st);
    if (!out.present)
        return out;
    const auto text = read_regular(path, MAX_JSON_FILE_BYTES);
    if (!text || nests_deeper(*text, MAX_JSON_DEPTH))
        return out;
    // The lexer rejects ill-formed UTF-8 inside texts and skips a leading byte order mark.
    auto data = nlohmann::ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!data.is_discarded())
        out.data = std::move(data);
    return out;
}

std::optional<nlohmann::ordered_json> _read_json(const std::filesystem::path& path) {
    return _read_json_file(path).data;
}

void _keep_aside(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        return;
    std::filesystem::path base = path;
    base += ".ilegible-" + local_stamp_now();
    std::filesystem::path aside = base;
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, ec)); ++n) {
        aside = base;
        aside += "_" + std::to_string(n);
    }
    std::filesystem::rename(path, aside, ec);
    if (ec)
        throw fs_error("No se pudo guardar aparte el archivo ilegible", path, ec);
    log::get("brm")->warn(
        "«{}» no se pudo leer; queda guardado como «{}» antes de escribirlo de "
        "nuevo.",
        path_text(path), path_text(aside));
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
