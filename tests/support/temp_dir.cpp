#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include "core/long_path.h"
#include "core/wide_text.h"
#else
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

namespace brm::test {

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("brm_test_" + std::to_string(rd()) + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

namespace {

std::optional<std::string> get_env(const std::string& name) {
#ifdef _WIN32
    // The wide form: a narrow one would be in the ANSI code page, not UTF-8.
    if (const wchar_t* v = ::_wgetenv(utf8_to_wide(name).c_str()))
        return wide_to_utf8(v);
#else
    if (const char* v = std::getenv(name.c_str()))
        return std::string(v);
#endif
    return std::nullopt;
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // An empty value removes the variable on Windows.
    ::_wputenv_s(utf8_to_wide(name).c_str(), value ? utf8_to_wide(*value).c_str() : L"");
#else
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
#endif
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    old_ = get_env(name_);
    set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_, old_); }

ScopedTempFolder::ScopedTempFolder(const std::filesystem::path& folder)
    : tmpdir_("TMPDIR", utf8(folder))
#ifdef _WIN32
      ,
      tmp_("TMP", utf8(folder)),
      temp_("TEMP", utf8(folder))
#endif
{
}

std::string utf8(const std::filesystem::path& path) {
    const auto u8 = path.u8string();
    return {u8.begin(), u8.end()};
}

namespace {

#ifdef _WIN32
// The streams open the long form; the folders are made with the system's call, since MinGW's
// std::filesystem cannot read a status beyond 260 characters.
std::filesystem::path stream_path(const std::filesystem::path& path) {
    return std::filesystem::path(win::extended_path(path));
}

void make_parents(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty() || parent == path || !path.has_relative_path())
        return;
    const std::wstring folder = win::extended_path(parent);
    if (::GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES)
        return;
    make_parents(parent);
    ::CreateDirectoryW(folder.c_str(), nullptr);
}
#else
const std::filesystem::path& stream_path(const std::filesystem::path& path) {
    return path;
}

void make_parents(const std::filesystem::path& path) {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
}
#endif

}  // namespace

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(stream_path(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    make_parents(path);
    std::ofstream out(stream_path(path), std::ios::binary | std::ios::trunc);
    out << bytes;
}

#ifndef _WIN32
unsigned file_mode(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}
#endif

}  // namespace brm::test
