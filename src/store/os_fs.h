#pragma once
// The file-system and clock calls the standard library cannot make portably: a file's status
// with its identity, listing a folder, making folders, unbuffered reading and writing, copying,
// renaming and removing, setting access and modification times, and local-time conversions.
// One implementation per OS (os_fs_posix.cpp, os_fs_windows.cpp, picked in CMake). On Windows
// every call works beyond 260 characters (the system's wide calls on the "\\?\" form), where
// MinGW's std::filesystem can neither read a status nor list a folder.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace brm::local::os {

// What lies at a path, a link never followed. `other` is a link (a junction on Windows), a
// device or anything else that is neither a file nor a folder.
enum class Kind { none, file, folder, other };

// What lies at `path`, without following a link; Kind::none (and `ec` clear) when nothing is
// there. Sets `ec` to the system's reason when the status cannot be read.
Kind kind_of(const std::filesystem::path& path, std::error_code& ec);

// One entry of a folder: its path (the folder's path, a separator and its name) and its kind,
// as the listing itself tells them.
struct Entry {
    std::filesystem::path path;
    Kind kind = Kind::other;
};

// The entries of the folder `path`, without "." and "..", in the system's order. Sets `ec` to
// the system's reason (and returns what was read so far) when the folder cannot be read.
std::vector<Entry> list_folder(const std::filesystem::path& path, std::error_code& ec);

// Creates the folder `path` (its parent must exist). True when made; false with `ec` clear
// when a folder is already there; false with `ec` set otherwise (a file in its place too).
bool make_folder(const std::filesystem::path& path, std::error_code& ec);

// Copies the bytes of the file `from` (a link followed) to `to`, replacing a file there (its
// times are not promised: copy_mtime sets them); sets `ec` to the system's reason on failure.
void copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
               std::error_code& ec);

// Removes the file, link or empty folder `path`; one that does not exist is no fault. Sets
// `ec` to the system's reason on failure (a folder that is not empty among them).
void remove_entry(const std::filesystem::path& path, std::error_code& ec);

// The bytes this user may still write on the volume of the folder `path`; nullopt when the
// system does not say.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

// Status of a file: size, modification time in ns since the epoch, and its identity (volume
// and file index), stable while the file exists; `folder` when it is a folder.
struct FileStat {
    bool folder = false;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
};

// Status of `path` (following symbolic links). Throws FsError naming the path.
FileStat stat_file(const std::filesystem::path& path);

// A file open for reading only while the object lives. Throws FsError naming the path.
class InputFile {
public:
    explicit InputFile(const std::filesystem::path& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Reads up to `n` bytes into `buf` with one system call; 0 only at the end of the file.
    std::size_t read(void* buf, std::size_t n);
    // Reads up to `n` bytes at `offset` with one system call, without moving any position (so
    // one call per read, no seek before it); 0 only at or past the end of the file.
    std::size_t read_at(void* buf, std::size_t n, std::uint64_t offset);

private:
    std::filesystem::path path_;
    void* handle_ = nullptr;  // the Windows HANDLE
    int fd_ = -1;             // the POSIX descriptor
};

// A file created (or emptied) for writing while the object lives, written straight through to
// the system: one call per write, no stream buffer between. Unpacking writes each small file
// with a single call, where a C stream took two, and a status and a flags query to set up.
class OutputFile {
public:
    // Creates `path`, or empties the file there; a symbolic link in its place is refused, never
    // written through (POSIX). Throws FsError ("No se pudo crear") naming the path.
    explicit OutputFile(const std::filesystem::path& path);
    // Closes the file if close() was not called, ignoring any failure.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes all `n` bytes. Throws FsError ("No se pudo escribir"), on a full disk for instance.
    void write(const void* buf, std::size_t n);
    // Closes the file; a failure to close is a failed write. Throws FsError. Idempotent.
    void close();

private:
    std::filesystem::path path_;
    void* handle_ = nullptr;  // the Windows HANDLE
    int fd_ = -1;             // the POSIX descriptor
};

// Renames the file or folder `from` to `to` on one volume, a file `from` replacing a file `to`
// (a folder never replaces a file, whatever the system allows); sets `ec` to the system's own
// reason on failure (ERROR_NOT_SAME_DEVICE or EXDEV across volumes). Never copies: MinGW's
// std::filesystem::rename copies a file between volumes itself and reports every failure as
// "permission denied" or "I/O error".
void rename_path(const std::filesystem::path& from, const std::filesystem::path& to,
                 std::error_code& ec);

// Removes the file or folder `path` with everything under it (a link is removed, never
// followed); a path that does not exist is no fault. Sets `ec` to the system's reason on the
// first failure. On Windows it works beyond 260 characters, where MinGW's
// std::filesystem::remove_all cannot read a status and loops for ever.
void remove_tree(const std::filesystem::path& path, std::error_code& ec);

// Gives `to` (a file or a folder) the modification time of `from`, as exactly as the system
// keeps it (MinGW's std::filesystem sets whole seconds, and no time at all on a folder).
// Throws FsError naming the path that failed.
void copy_mtime(const std::filesystem::path& from, const std::filesystem::path& to);

// Sets both the access and the modification time of `path` to `seconds` since the epoch.
// Throws FsError naming the path.
void set_file_times(const std::filesystem::path& path, std::int64_t seconds);

// `seconds` since the epoch broken down in local time; nullopt when out of range.
std::optional<std::tm> local_time(std::int64_t seconds);

// The moment named by the local broken-down time `tm` (DST decided by the system); nullopt
// when the system cannot represent it.
std::optional<std::int64_t> from_local_time(std::tm tm);

}  // namespace brm::local::os
