// The self-update swap on Windows: the running executable is renamed away and the new one put
// in its place, a failing last rename is rolled back, and the clean-up of the siblings.
#include <gtest/gtest.h>

#include <windows.h>

#include "core/errors.h"
#include "game/process.h"
#include "support.h"
#include "update/self_path.h"
#include "update/swap.h"

namespace brm::wintest {
namespace {

using namespace std::chrono_literals;

class WindowsUpdate : public testing::Test {
protected:
    void SetUp() override {
        exe = scratch.path() / "brasmereclient.exe";
        copy_stand_in(exe);
        copy_stand_in(updater::_siblings(exe).new_file, 4096);
        old_size = fs::file_size(exe);
        new_size = fs::file_size(updater::_siblings(exe).new_file);
        // The executable being replaced is running, as it is during a real update.
        EnvVar sleep(L"BRM_STAND_IN_SLEEP_MS", L"60000");
        valheim::os::start_detached({path_text(exe)}, scratch.path());
        ASSERT_TRUE(wait_report(scratch.path()).has_value());
        fs::remove(scratch.path() / "stand_in_report.txt");
    }
    void TearDown() override { end_processes(L"brasmereclient.exe"); }

    Scratch scratch;
    fs::path exe;
    std::uintmax_t old_size = 0, new_size = 0;
};

TEST_F(WindowsUpdate, ExecutablePathIsThisProgram) {
    const fs::path self = updater::executable_path();
    EXPECT_TRUE(self.is_absolute());
    EXPECT_EQ(self.filename(), "brm_windows_tests.exe");
    EXPECT_TRUE(fs::is_regular_file(self));
}

TEST_F(WindowsUpdate, RunningExecutableIsSwappedAndTheNewOneStarts) {
    const auto [new_file, old_file] = updater::_siblings(exe);
    updater::_swap(new_file, exe, updater::running());
    EXPECT_EQ(fs::file_size(exe), new_size);
    EXPECT_EQ(fs::file_size(old_file), old_size);
    EXPECT_FALSE(fs::exists(new_file));

    // The restart runs the new file under the old name.
    valheim::os::start_detached({path_text(exe), "--valheim-path", "C:\\juego.exe"},
                                scratch.path());
    const auto report = wait_report(scratch.path());
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->values.at("size"), std::to_string(new_size));
    EXPECT_EQ(report->args, (std::vector<std::string>{"--valheim-path", "C:\\juego.exe"}));

    // The old file belongs to a running process: the clean-up leaves it without a fault, and
    // removes it once that process has ended.
    updater::cleanup_old(exe);
    end_processes(L"brasmereclient.exe");
    end_processes(L"brasmereclient.old.exe");
    updater::cleanup_old(exe);
    EXPECT_FALSE(fs::exists(old_file));
    EXPECT_TRUE(fs::exists(exe));
}

TEST_F(WindowsUpdate, FailedLastRenameIsRolledBack) {
    const auto [new_file, old_file] = updater::_siblings(exe);
    // Held open without FILE_SHARE_DELETE, the new file cannot be renamed.
    HANDLE held = ::CreateFileW(new_file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    try {
        updater::_swap(new_file, exe, updater::running());
        ADD_FAILURE() << "the swap succeeded over a held file";
    } catch (const FsError& e) {
        EXPECT_NE(std::string(e.what()).find("brasmereclient.new.exe"), std::string::npos)
            << e.what();
        // The system's own reason: the file is in use, not a lack of permission.
        EXPECT_NE(std::string(e.what()).find("está en uso"), std::string::npos) << e.what();
    }
    ::CloseHandle(held);
    EXPECT_EQ(fs::file_size(exe), old_size);
    EXPECT_FALSE(fs::exists(old_file));
    EXPECT_EQ(fs::file_size(new_file), new_size);
}

TEST_F(WindowsUpdate, LeftoverOldFileIsReplaced) {
    const auto [new_file, old_file] = updater::_siblings(exe);
    write_bytes(old_file, "de una actualización anterior");
    updater::_swap(new_file, exe, updater::running());
    EXPECT_EQ(fs::file_size(exe), new_size);
    EXPECT_EQ(fs::file_size(old_file), old_size);
}

}  // namespace
}  // namespace brm::wintest
