#pragma once
// Small fixtures shared by the tests of every layer.

#include <filesystem>
#include <optional>
#include <string>

namespace brm::test {

// A fresh folder "brm_test_*" in the system's temporary folder, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The path's text in UTF-8, on every system (Windows keeps paths in UTF-16).
std::string utf8(const std::filesystem::path& path);

// Sets (or, with nullopt, unsets) an environment variable for the life of the object; name and
// value are UTF-8 on every system.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Makes `folder` the system's temporary folder for the life of the object: TMPDIR, and on
// Windows TMP and TEMP, which are what GetTempPathW reads there.
class ScopedTempFolder {
public:
    explicit ScopedTempFolder(const std::filesystem::path& folder);

private:
    ScopedEnv tmpdir_;
#ifdef _WIN32
    ScopedEnv tmp_, temp_;
#endif
};

// Whole file as bytes; empty when missing.
std::string read_file(const std::filesystem::path& path);
// Writes `bytes` to `path`, creating its folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);

#ifndef _WIN32
// The permission bits (st_mode & 0777) of `path`; a failing stat fails the current test.
unsigned file_mode(const std::filesystem::path& path);
#endif

}  // namespace brm::test
