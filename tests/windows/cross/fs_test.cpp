// The Windows file-system layer: the long path form, file times and identity, names in
// other letter cases and with non-ASCII letters, paths past 260 characters, and moves
// between two drive letters.
#include <gtest/gtest.h>

#include <windows.h>

#include "core/errors.h"
#include "core/json_file.h"
#include "core/long_path.h"
#include "store/binary_file.h"
#include "store/content.h"
#include "store/file_ops.h"
#include "store/os_fs.h"
#include "support.h"

namespace brm::wintest {
namespace {

namespace los = local::os;

class WindowsFs : public testing::Test {
protected:
    Scratch scratch;
};

TEST_F(WindowsFs, ExtendedPathForms) {
    const std::wstring cwd = fs::current_path().native();
    const struct {
        std::wstring in, out;
    } cases[] = {
        {L"C:\\Users\\ana\\x.db", L"\\\\?\\C:\\Users\\ana\\x.db"},
        {L"C:/Users/ana/../bob/./x.db", L"\\\\?\\C:\\Users\\bob\\x.db"},
        {L"\\\\servidor\\recurso\\x.db", L"\\\\?\\UNC\\servidor\\recurso\\x.db"},
        {L"\\\\?\\C:\\ya\\largo", L"\\\\?\\C:\\ya\\largo"},
        {L"\\\\.\\pipe\\algo", L"\\\\.\\pipe\\algo"},
        {L"relativo\\x.db", L"\\\\?\\" + cwd + L"\\relativo\\x.db"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win::extended_path(c.in), c.out) << utf8(c.in);
}

TEST_F(WindowsFs, FileTimesAreSetAndReadToTheSecond) {
    const fs::path file = scratch.path() / "mundo.db";
    write_bytes(file, "12345");
    const fs::path folder = scratch.path() / "carpeta";
    fs::create_directory(folder);
    // 2024, the Unix epoch itself, and a time before it (FILETIME counts from 1601).
    for (const std::int64_t seconds : {1'709'667'420LL, 0LL, -86'400LL * 365}) {
        for (const fs::path& p : {file, folder}) {
            los::set_file_times(p, seconds);
            EXPECT_EQ(los::stat_file(p).mtime_ns, seconds * 1'000'000'000) << seconds;
        }
    }
    // The access time is set too.
    los::set_file_times(file, 1'700'000'000);
    HANDLE h = ::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME access{}, write{};
    ASSERT_TRUE(::GetFileTime(h, nullptr, &access, &write));
    ::CloseHandle(h);
    EXPECT_EQ(access.dwLowDateTime, write.dwLowDateTime);
    EXPECT_EQ(access.dwHighDateTime, write.dwHighDateTime);
    EXPECT_EQ(los::stat_file(file).size, 5u);
}

TEST_F(WindowsFs, IdentityFollowsTheFileNotTheSpelling) {
    const fs::path file = scratch.path() / "Mundo.db";
    write_bytes(file, "abc");
    write_bytes(scratch.path() / "otro.db", "abc");
    const auto a = los::stat_file(file);
    const auto b = los::stat_file(scratch.path() / "MUNDO.DB");
    const auto c = los::stat_file(scratch.path() / "otro.db");
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.volume, b.volume);
    EXPECT_NE(a.index, c.index);
    EXPECT_THROW(los::stat_file(scratch.path() / "falta.db"), FsError);
}

TEST_F(WindowsFs, WorldInAnotherLetterCaseIsFoundWithTheNamesOnDisk) {
    const fs::path world = scratch.path() / "MiMundo";
    fs::create_directories(world / "Sub");
    write_bytes(world / "Sub" / "Datos.DB", "d");
    write_bytes(world / "MiMundo.fwl", "f");
    write_bytes(scratch.path() / "Viejo.db", "v");
    write_bytes(scratch.path() / "Viejo.FWL", "w");

    const auto folder = local::_content(scratch.path(), "mimundo");
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->format, local::FORMAT_FOLDER);
    ASSERT_EQ(folder->files.size(), 2u);
    EXPECT_EQ(folder->files[0].name, "MiMundo.fwl");
    EXPECT_EQ(folder->files[1].name, "Sub/Datos.DB");
    EXPECT_EQ(read_bytes(folder->files[1].path), "d");

    const auto legacy = local::_content(scratch.path(), "VIEJO");
    ASSERT_TRUE(legacy.has_value());
    EXPECT_EQ(legacy->format, local::FORMAT_LEGACY);
    EXPECT_EQ(read_bytes(legacy->files[1].path), "w");
}

TEST_F(WindowsFs, NonAsciiNamesAreReadWrittenAndTimed) {
    const std::string name = "Ñandú — 世界 Ωμέγα";
    const fs::path world = scratch.path() / config::utf8_path(name);
    fs::create_directory(world);
    const fs::path file = world / config::utf8_path(name + ".db");
    write_bytes(file, "contenido");
    los::set_file_times(file, 1'600'000'000);
    EXPECT_EQ(los::stat_file(file).mtime_ns, 1'600'000'000LL * 1'000'000'000);
    los::InputFile in(file);
    char buf[64];
    EXPECT_EQ(std::string(buf, in.read(buf, sizeof buf)), "contenido");

    const auto content = local::_content(scratch.path(), name);
    ASSERT_TRUE(content.has_value());
    ASSERT_EQ(content->files.size(), 1u);
    EXPECT_EQ(content->files[0].name, name + ".db");
}

TEST_F(WindowsFs, PathsLongerThan260CharactersWork) {
    fs::path deep = scratch.path();
    for (int i = 0; i < 6; ++i)
        deep /= std::string(50, static_cast<char>('a' + i));
    make_folders_long(deep);
    const fs::path file = deep / "mundo.db";
    ASSERT_GT(file.native().size(), 300u);
    write_bytes(file, "largo");

    los::set_file_times(file, 1'650'000'000);
    const auto st = los::stat_file(file);
    EXPECT_EQ(st.size, 5u);
    EXPECT_EQ(st.mtime_ns, 1'650'000'000LL * 1'000'000'000);
    los::InputFile in(file);
    char buf[16];
    EXPECT_EQ(std::string(buf, in.read(buf, sizeof buf)), "largo");

    const fs::path json = deep / "state.json";
    config::_write_json(json, {{"clave", "valor"}});
    const auto back = config::_read_json(json);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ((*back)["clave"], "valor");
}

// The second drive letter that the test set-up maps, on another file system where it can.
std::optional<fs::path> second_drive() {
    const wchar_t* root = L"Q:\\";
    if (::GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR)
        return std::nullopt;
    return fs::path(root);
}

// Sets the modification time of `path` to `ns` since the epoch, to the 100 ns the system keeps.
void set_mtime_ns(const fs::path& path, std::int64_t ns) {
    HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const auto ticks = static_cast<std::uint64_t>(ns / 100 + 116'444'736'000'000'000LL);
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &ft));
    ::CloseHandle(h);
}

TEST_F(WindowsFs, MoveAcrossDrivesKeepsContentAndTimes) {
    const auto drive = second_drive();
    if (!drive)
        GTEST_SKIP() << "no hay una unidad Q: en este sistema";
    Scratch other(*drive);

    const fs::path world = scratch.path() / "Mundo";
    fs::create_directories(world / "sub");
    write_bytes(world / "sub" / "a.db", "aaa");
    write_bytes(world / "b.fwl", "bb");
    fs::create_directories(world / "vacía");
    // Times with a fraction of a second: the file-hash cache compares them to the 100 ns.
    const std::int64_t t = 1'500'000'000'123'456'700LL;
    set_mtime_ns(world / "sub" / "a.db", t);
    set_mtime_ns(world / "b.fwl", t + 100'000'000'000LL);
    set_mtime_ns(world / "vacía", t + 200'000'000'000LL);
    set_mtime_ns(world / "sub", t + 300'000'000'000LL);
    set_mtime_ns(world, t + 400'000'000'000LL);
    const fs::path loose = scratch.path() / "suelto.db";
    write_bytes(loose, "s");
    set_mtime_ns(loose, t + 500'000'000'000LL);

    const fs::path to = other.path() / "Mundo";
    local::move_path(world, to);
    local::move_path(loose, other.path() / "suelto.db");

    EXPECT_FALSE(fs::exists(world));
    EXPECT_FALSE(fs::exists(loose));
    EXPECT_EQ(read_bytes(to / "sub" / "a.db"), "aaa");
    EXPECT_EQ(read_bytes(to / "b.fwl"), "bb");
    EXPECT_EQ(los::stat_file(to / "sub" / "a.db").mtime_ns, t);
    EXPECT_EQ(los::stat_file(to / "b.fwl").mtime_ns, t + 100'000'000'000LL);
    EXPECT_EQ(los::stat_file(to / "vacía").mtime_ns, t + 200'000'000'000LL);
    EXPECT_EQ(los::stat_file(to / "sub").mtime_ns, t + 300'000'000'000LL);
    EXPECT_EQ(los::stat_file(to).mtime_ns, t + 400'000'000'000LL);
    EXPECT_EQ(los::stat_file(other.path() / "suelto.db").mtime_ns, t + 500'000'000'000LL);
}

TEST_F(WindowsFs, BinaryFileTakesNonAsciiNamesAndOffsetsPast4GiB) {
    const fs::path file = scratch.path() / config::utf8_path("archivo ñandú 世界.zip");
    {
        local::BinaryFile out(file, local::BinaryFile::Mode::write);
        out.write("PK", 2);
        // A long on Windows has 32 bits: ZIP64 offsets need the 64-bit calls.
        const std::uint64_t beyond = 5ULL << 30;
        out.seek(beyond);
        EXPECT_EQ(out.tell(), beyond);
        out.seek(2);
        out.write("zz", 2);
        out.close();
    }
    local::BinaryFile in(file, local::BinaryFile::Mode::read);
    char buf[8];
    EXPECT_EQ(std::string(buf, in.read(buf, sizeof buf)), "PKzz");
    in.seek_end();
    EXPECT_EQ(in.tell(), 4u);
    EXPECT_THROW(local::BinaryFile(scratch.path() / "falta.zip", local::BinaryFile::Mode::read),
                 FsError);
}

TEST_F(WindowsFs, LocalTimeRoundTrip) {
    for (const std::int64_t seconds : {0LL, 1'709'667'420LL, 4'102'444'800LL}) {
        const auto tm = los::local_time(seconds);
        ASSERT_TRUE(tm.has_value()) << seconds;
        EXPECT_EQ(los::from_local_time(*tm), seconds);
    }
    const std::string stamp = local::stamp_of(1'709'667'420);
    EXPECT_EQ(local::parse_stamp(stamp), 1'709'667'420);
}

}  // namespace
}  // namespace brm::wintest
