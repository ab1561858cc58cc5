#pragma once
// Moving, copying and removing worlds' files, and the operations' temporary folders.

#include <filesystem>
#include <string>

namespace brm::local {

// Whether `p` is a regular file itself, not a link to one; false when its status cannot be read.
bool is_regular(const std::filesystem::path& p);

// Moves the file or folder `from` to `to` (which must not exist): a rename on one volume,
// otherwise a copy that keeps modification times, placed under its final name only once
// complete, followed by deleting `from`. Throws FsError naming the path that failed.
void move_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies `from` to `to` (which must not exist) keeping modification times, under a name no
// listing matches ("{to}.brm_part_*") until the copy is complete, then renamed into place:
// `to` never holds half a copy. Throws FsError; a failed copy is removed again.
void copy_into_place(const std::filesystem::path& from, const std::filesystem::path& to);

// The marker in the name of a copy that is not complete yet.
inline constexpr const char* PART_MARK = ".brm_part_";

// Copies the file or folder tree `from` to `to` keeping modification times. Throws FsError.
void copy_keep_times(const std::filesystem::path& from, const std::filesystem::path& to);

// The lock file inside each temporary folder of ours: held by the process that made the
// folder for as long as the folder lives, so a start-up sweep knows a folder in use from one
// that a closed or killed run left behind.
inline constexpr const char* TEMP_LOCK_FILE = "brm_en_uso.lock";

// A new folder "{prefix}*" in the system's temporary folder, holding TEMP_LOCK_FILE locked,
// removed with everything in it (errors ignored) when the object dies, unless release() handed
// it over first; then remove_temp_folder() removes it. Throws FsError when it cannot be made.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The folder's path; from now on the caller owns the folder and path() is empty.
    std::filesystem::path release();

private:
    std::filesystem::path path_;
};

// Lets go of the lock of a temporary folder made by TempFolder and removes the folder with
// everything in it, ignoring errors. Any thread.
void remove_temp_folder(const std::filesystem::path& dir);

// remove_temp_folder() for every temporary folder this process still holds: for a program that
// leaves while a worker may still use one. Any thread; never throws.
void remove_temp_folders() noexcept;

}  // namespace brm::local
