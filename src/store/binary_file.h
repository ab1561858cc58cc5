#pragma once
// A file opened for binary reading or writing, with 64-bit seeks and Spanish file-system errors.
// The path is taken as std::filesystem::path, so non-ASCII names work on Windows as well.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace brm::local {

class BinaryFile {
public:
    enum class Mode {
        read,   // existing file, from its start
        write,  // created or truncated; never follows a symbolic link at the last component
    };

    // Opens `path`. Throws FsError naming the path and the system's reason.
    BinaryFile(const std::filesystem::path& path, Mode mode);
    ~BinaryFile();
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;

    // Reads up to `n` bytes; fewer only at the end of the file. Throws FsError.
    std::size_t read(void* buf, std::size_t n);
    // Writes all `n` bytes. Throws FsError (a full disk, for instance).
    void write(const void* buf, std::size_t n);
    // Moves to the absolute position `offset`. Throws FsError.
    void seek(std::uint64_t offset);
    // Moves to the end of the file. Throws FsError.
    void seek_end();
    // The current position. Throws FsError.
    std::uint64_t tell();
    // Flushes and closes; a failed flush is a failed write. Throws FsError. Idempotent.
    void close();

    // The C stream, for callbacks that must not throw (the ZIP reader's I/O functions).
    std::FILE* handle() const { return file_; }
    const std::filesystem::path& path() const { return path_; }

private:
    [[noreturn]] void fail(const char* action);

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
};

// 64-bit seek and tell on a C stream; 0 / the position on success, -1 on failure.
int seek64(std::FILE* f, std::int64_t offset, int whence);
std::int64_t tell64(std::FILE* f);

}  // namespace brm::local
