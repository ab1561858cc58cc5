#pragma once
// An exclusive lock on a file that the operating system drops when its holder ends, however it
// ends: the way one client tells another that it is still running something.

#include <filesystem>
#include <optional>

namespace brm::config {

class FileLock {
public:
    // Takes the lock on `path` (created with its folder when missing) without waiting; nullopt
    // when another holder, in this process or another, has it. Throws FsError when the file
    // cannot be created or opened for another reason.
    static std::optional<FileLock> try_acquire(const std::filesystem::path& path);

    // Whether some holder has the lock on `path` right now; false when the file is missing.
    // Never throws: a file that cannot be opened counts as not held.
    static bool is_held(const std::filesystem::path& path);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Releases the lock; the file stays (removing it would race with a new holder).
    ~FileLock();

private:
    FileLock() = default;
    void release() noexcept;

    void* handle_ = nullptr;  // the Windows HANDLE
    int fd_ = -1;             // the POSIX descriptor
};

}  // namespace brm::config
