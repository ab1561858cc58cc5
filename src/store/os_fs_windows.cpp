#include <windows.h>

#include <system_error>

#include "core/errors.h"
#include "core/long_path.h"
#include "store/os_fs.h"

namespace brm::local::os {

namespace {

// FILETIME counts 100 ns ticks since 1601-01-01 UTC.
constexpr std::int64_t kEpochTicks = 116'444'736'000'000'000LL;

std::error_code last_error() {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

// A handle that reads or writes attributes only; FILE_FLAG_BACKUP_SEMANTICS admits folders.
// Worlds lie deep below the user profile, so every path goes in its long form.
HANDLE open_attributes(const std::filesystem::path& path, DWORD access) {
    return ::CreateFileW(win::extended_path(path).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Closes a handle when it goes out of scope.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE v) : h(v) {}
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

}  // namespace

FileStat stat_file(const std::filesystem::path& path) {
    HANDLE h = open_attributes(path, FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) {
        throw fs_error("No se pudo leer el estado de", path, last_error());
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = ::GetFileInformationByHandle(h, &info);
    const std::error_code ec = ok ? std::error_code() : last_error();
    ::CloseHandle(h);
    if (!ok)
        throw fs_error("No se pudo leer el estado de", path, ec);
    FileStat out;
    out.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime);
    out.mtime_ns = (ticks - kEpochTicks) * 100;
    out.volume = info.dwVolumeSerialNumber;
    out.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return out;
}

InputFile::InputFile(const std::filesystem::path& path) : path_(path) {
    // FILE_SHARE_DELETE too: a refresh may hash a world while the game saves it, and the game
    // replaces its files by rename, which must not fail because we are reading the old one.
    HANDLE h = ::CreateFileW(win::extended_path(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw fs_error("No se pudo abrir", path, last_error());
    handle_ = h;
}

InputFile::~InputFile() {
    if (handle_)
        ::CloseHandle(static_cast<HANDLE>(handle_));
}

std::size_t InputFile::read(void* buf, std::size_t n) {
    // ReadFile takes a 32-bit count; callers read at most a chunk at a time anyway.
    const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!::ReadFile(static_cast<HANDLE>(handle_), buf, want, &got, nullptr))
        throw fs_error("No se pudo leer", path_, last_error());
    return got;
}

std::size_t InputFile::read_at(void* buf, std::size_t n, std::uint64_t offset) {
    const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!::ReadFile(static_cast<HANDLE>(handle_), buf, want, &got, &at)) {
        // A synchronous handle reports a read at or past the end this way.
        if (::GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        throw fs_error("No se pudo leer", path_, last_error());
    }
    return got;
}

OutputFile::OutputFile(const std::filesystem::path& path) : path_(path) {
    // Shared as the C runtime's "wb" shares a file: a virus scanner may look inside meanwhile.
    HANDLE h = ::CreateFileW(win::extended_path(path).c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw fs_error("No se pudo crear", path, last_error());
    handle_ = h;
}

OutputFile::~OutputFile() {
    if (handle_)
        ::CloseHandle(static_cast<HANDLE>(handle_));
}

void OutputFile::write(const void* buf, std::size_t n) {
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        // WriteFile takes a 32-bit count.
        const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
        DWORD put = 0;
        if (!::WriteFile(static_cast<HANDLE>(handle_), p, want, &put, nullptr))
            throw fs_error("No se pudo escribir", path_, last_error());
        if (put == 0) {
            throw fs_error("No se pudo escribir", path_,
                           std::error_code(ERROR_DISK_FULL, std::system_category()));
        }
        p += put;
        n -= put;
    }
}

void OutputFile::close() {
    if (!handle_)
        return;
    HANDLE h = static_cast<HANDLE>(handle_);
    handle_ = nullptr;
    if (!::CloseHandle(h))
        throw fs_error("No se pudo escribir", path_, last_error());
}

namespace {

// The reparse tag of `path` (extended form), as its folder's listing tells it; 0 when unknown.
DWORD reparse_tag(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE h = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                  nullptr, 0);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    ::FindClose(h);
    return found.dwReserved0;
}

// Only a symbolic link or a junction counts as a link: files kept in the cloud (a OneDrive
// folder's placeholders) are reparse points too, and they are the player's worlds.
bool is_link(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

Kind kind_from(DWORD attributes, DWORD tag) {
    if (is_link(attributes, tag) || (attributes & FILE_ATTRIBUTE_DEVICE) != 0)
        return Kind::other;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::folder : Kind::file;
}

// Whether a failed status call only says that nothing lies there, as ENOENT and ENOTDIR do.
bool is_absent(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_NAME || error == ERROR_DIRECTORY;
}

// The attributes of `path` (extended form), and in `tag` its reparse tag when it is a reparse
// point; INVALID_FILE_ATTRIBUTES with the system's error left in GetLastError on failure.
DWORD attributes_of(const std::wstring& path, DWORD& tag) {
    tag = 0;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return INVALID_FILE_ATTRIBUTES;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        tag = reparse_tag(path);
    return data.dwFileAttributes;
}

// Removes the entries of the folder `path` (extended form), then the folder; a file or a link
// is removed itself. False with `error` set at the first failure.
bool remove_extended(const std::wstring& path, DWORD& error) {
    DWORD tag = 0;
    const DWORD attrs = attributes_of(path, tag);
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        if (::DeleteFileW(path.c_str()))
            return true;
        error = ::GetLastError();
        return false;
    }
    // A junction or a folder link: RemoveDirectoryW removes the link, not what it points to.
    if (!is_link(attrs, tag)) {
        WIN32_FIND_DATAW found;
        HANDLE h = ::FindFirstFileW((path + L"\\*").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE) {
            error = ::GetLastError();
            return false;
        }
        bool ok = true;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                ok = remove_extended(path + L"\\" + name, error);
        } while (ok && ::FindNextFileW(h, &found));
        if (ok && ::GetLastError() != ERROR_NO_MORE_FILES) {
            error = ::GetLastError();
            ok = false;
        }
        ::FindClose(h);
        if (!ok)
            return false;
    }
    if (::RemoveDirectoryW(path.c_str()))
        return true;
    error = ::GetLastError();
    return false;
}

std::error_code system_error(DWORD error) {
    return std::error_code(static_cast<int>(error), std::system_category());
}

}  // namespace

Kind kind_of(const std::filesystem::path& path, std::error_code& ec) {
    ec.clear();
    DWORD tag = 0;
    const DWORD attrs = attributes_of(win::extended_path(path), tag);
    if (attrs != INVALID_FILE_ATTRIBUTES)
        return kind_from(attrs, tag);
    const DWORD error = ::GetLastError();
    if (!is_absent(error))
        ec = system_error(error);
    return Kind::none;
}

std::vector<Entry> list_folder(const std::filesystem::path& path, std::error_code& ec) {
    ec.clear();
    std::vector<Entry> out;
    std::wstring pattern = win::extended_path(path);
    if (!pattern.ends_with(L'\\'))
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    // FindExInfoBasic: the short 8.3 names are not needed; the large fetch asks for many
    // entries per call, which a world of a few thousand files notices.
    HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                  nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A volume's empty root lists not even "." and "..".
        if (error == ERROR_FILE_NOT_FOUND && kind_of(path, ec) == Kind::folder)
            return out;
        ec = system_error(error);
        return out;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            out.push_back({path / name, kind_from(found.dwFileAttributes, found.dwReserved0)});
    } while (::FindNextFileW(h, &found));
    const DWORD error = ::GetLastError();
    ::FindClose(h);
    if (error != ERROR_NO_MORE_FILES)
        ec = system_error(error);
    return out;
}

bool make_folder(const std::filesystem::path& path, std::error_code& ec) {
    ec.clear();
    const std::wstring target = win::extended_path(path);
    if (::CreateDirectoryW(target.c_str(), nullptr))
        return true;
    const DWORD error = ::GetLastError();
    DWORD tag = 0;
    const DWORD attrs =
        error == ERROR_ALREADY_EXISTS ? attributes_of(target, tag) : INVALID_FILE_ATTRIBUTES;
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY))
        ec = system_error(error);
    return false;
}

void copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
               std::error_code& ec) {
    ec.clear();
    if (!::CopyFileW(win::extended_path(from).c_str(), win::extended_path(to).c_str(), FALSE))
        ec = last_error();
}

void remove_entry(const std::filesystem::path& path, std::error_code& ec) {
    ec.clear();
    const std::wstring target = win::extended_path(path);
    const DWORD attrs = ::GetFileAttributesW(target.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (!is_absent(error))
            ec = system_error(error);
        return;
    }
    // A folder link goes with RemoveDirectoryW as well, never what it points to.
    const BOOL ok = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(target.c_str())
                                                       : ::DeleteFileW(target.c_str());
    if (!ok)
        ec = last_error();
}

std::optional<std::uint64_t> free_space(const std::filesystem::path& path) {
    std::wstring folder = win::extended_path(path);
    if (!folder.ends_with(L'\\'))
        folder += L'\\';  // a share's name must end in one
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return static_cast<std::uint64_t>(available.QuadPart);
}

void remove_tree(const std::filesystem::path& path, std::error_code& ec) {
    ec.clear();
    DWORD error = 0;
    if (!remove_extended(win::extended_path(path), error))
        ec = std::error_code(static_cast<int>(error), std::system_category());
}

void rename_path(const std::filesystem::path& from, const std::filesystem::path& to,
                 std::error_code& ec) {
    ec.clear();
    const std::wstring source = win::extended_path(from);
    // With MOVEFILE_REPLACE_EXISTING a folder takes the place of a file (Wine does so), which
    // would delete whatever file sits under the folder's new name: only a file replaces.
    const DWORD attributes = ::GetFileAttributesW(source.c_str());
    const bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!::MoveFileExW(source.c_str(), win::extended_path(to).c_str(),
                       folder ? 0 : MOVEFILE_REPLACE_EXISTING))
        ec = last_error();
}

void copy_mtime(const std::filesystem::path& from, const std::filesystem::path& to) {
    FILETIME ft{};
    {
        Handle src(open_attributes(from, FILE_READ_ATTRIBUTES));
        if (!src.ok() || !::GetFileTime(src.h, nullptr, nullptr, &ft))
            throw fs_error("No se pudo leer la fecha de", from, last_error());
    }
    Handle dst(open_attributes(to, FILE_WRITE_ATTRIBUTES));
    if (!dst.ok() || !::SetFileTime(dst.h, nullptr, nullptr, &ft))
        throw fs_error("No se pudo cambiar la fecha de", to, last_error());
}

void set_file_times(const std::filesystem::path& path, std::int64_t seconds) {
    HANDLE h = open_attributes(path, FILE_WRITE_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) {
        throw fs_error("No se pudo cambiar la fecha de", path, last_error());
    }
    const std::uint64_t ticks = static_cast<std::uint64_t>(seconds * 10'000'000LL + kEpochTicks);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    const BOOL ok = ::SetFileTime(h, nullptr, &ft, &ft);
    const std::error_code ec = ok ? std::error_code() : last_error();
    ::CloseHandle(h);
    if (!ok)
        throw fs_error("No se pudo cambiar la fecha de", path, ec);
}

std::optional<std::tm> local_time(std::int64_t seconds) {
    std::tm out{};
    const __time64_t t = static_cast<__time64_t>(seconds);
    if (::_localtime64_s(&out, &t) != 0)
        return std::nullopt;
    return out;
}

std::optional<std::int64_t> from_local_time(std::tm tm) {
    tm.tm_isdst = -1;
    const __time64_t t = ::_mktime64(&tm);
    if (t == static_cast<__time64_t>(-1))
        return std::nullopt;
    return static_cast<std::int64_t>(t);
}

}  // namespace brm::local::os
