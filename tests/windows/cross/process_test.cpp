// The process layer on Windows: the listing through "tasklist", a detached start with
// arguments that need quoting, the game's working folder, and the captured console command.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>

#include <thread>

#include "core/errors.h"
#include "game/process.h"
#include "game/valheim.h"
#include "support.h"

namespace brm::wintest {
namespace {

using namespace std::chrono_literals;
namespace os = valheim::os;

std::size_t count_of(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

class WindowsProcess : public testing::Test {
protected:
    void TearDown() override { end_processes(L"valheim.exe"); }
    Scratch scratch;
};

TEST_F(WindowsProcess, ListingFindsEachRunningGameAndForgetsItOnceEnded) {
    ASSERT_FALSE(valheim::is_running());
    const fs::path game = scratch.path() / "valheim.exe";
    copy_stand_in(game);
    {
        EnvVar sleep(L"BRM_STAND_IN_SLEEP_MS", L"60000");
        os::start_detached({path_text(game)}, scratch.path());
        os::start_detached({path_text(game), "otra"}, scratch.path());
    }
    std::string listing;
    ASSERT_TRUE(wait_for([&] {
        listing = os::list_processes({"valheim.exe"}, 15s).value_or("");
        return count_of(listing, "valheim.exe") == 2;
    })) << listing;
    EXPECT_TRUE(valheim::is_running());

    end_processes(L"valheim.exe");
    EXPECT_TRUE(wait_for([] { return !valheim::is_running(); }));
    // The listing still ran: its answer for no game is a message without the image name.
    const auto none = os::list_processes({"valheim.exe"}, 15s);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(count_of(*none, "valheim.exe"), 0u) << *none;
}

TEST_F(WindowsProcess, DetachedProgramReceivesEveryArgumentExactly) {
    // Spaces in the program's own folder, too.
    const fs::path folder = scratch.path() / fs::path(u8"Juego ñandú (x86)");
    fs::create_directories(folder);
    const fs::path game = folder / "valheim.exe";
    copy_stand_in(game);
    const std::vector<std::string> args = {
        "simple",
        "con espacio",
        "comilla\"dentro",
        "\"entre comillas\"",
        "barra final\\",
        "C:\\carpeta con espacio\\",
        "dos barras\\\\",
        "barras antes de comilla\\\\\"x",
        "\\\\servidor\\recurso",
        "tab\tdentro",
        "",
        "-console",
        "ñandú € 世界 Ωμέγα",
    };
    std::vector<std::string> cmd{path_text(game)};
    cmd.insert(cmd.end(), args.begin(), args.end());
    os::start_detached(cmd, folder);
    const auto report = wait_report(folder);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->args, args);
    EXPECT_EQ(wide(report->values.at("cwd")), folder.native());
}

TEST_F(WindowsProcess, RelativeGamePathStartsInTheFolderThatHoldsIt) {
    const fs::path folder = scratch.path() / "steamapps" / "Valheim";
    fs::create_directories(folder);
    copy_stand_in(folder / "valheim.exe");
    const fs::path before = fs::current_path();
    fs::current_path(scratch.path());
    valheim::Command cmd;
    try {
        cmd = valheim::resolve_command("steamapps\\Valheim\\valheim.exe", {"-console"});
    } catch (...) {
        fs::current_path(before);
        throw;
    }
    valheim::System sys = valheim::system();
    sys.timings.start_timeout = 30s;
    sys.timings.quick_exit = 0ms;  // the stand-in ends at once: no wait for a restart
    {
        EnvVar sleep(L"BRM_STAND_IN_SLEEP_MS", L"1500");
        valheim::launch_and_wait(cmd, 200ms, sys);
    }
    fs::current_path(before);
    const auto report = wait_report(folder);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(wide(report->values.at("cwd")), fs::absolute(folder).native());
    EXPECT_EQ(wide(report->values.at("exe")), fs::absolute(folder / "valheim.exe").native());
    EXPECT_EQ(report->args, std::vector<std::string>{"-console"});
}

TEST_F(WindowsProcess, MissingProgramIsAFileSystemErrorNamingIt) {
    const fs::path missing = scratch.path() / "no_existe.exe";
    try {
        os::start_detached({path_text(missing)}, scratch.path());
        FAIL() << "started a missing program";
    } catch (const FsError& e) {
        EXPECT_NE(std::string(e.what()).find("no_existe.exe"), std::string::npos) << e.what();
    }
}

TEST_F(WindowsProcess, CapturedCommandRunsWithoutConsoleWindowAndGivesItsOutput) {
    const auto got = os::run_capture({path_text(stand_in()), "dos palabras", "ñ"}, 20s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->exit_code, 7);
    const auto report = parse_report(got->out);
    ASSERT_TRUE(report.has_value()) << got->out;
    EXPECT_EQ(report->args, (std::vector<std::string>{"dos palabras", "ñ"}));
    // CREATE_NO_WINDOW: a console of its own (never ours), and no window for it.
    EXPECT_EQ(report->values.at("console_processes"), "1");
    EXPECT_EQ(report->values.at("console_window"), "0");
    EXPECT_NE(report->values.at("code_page"), "0");
}

TEST_F(WindowsProcess, CapturedOutputLargerThanThePipeArrivesWhole) {
    // Written at once before the program ends: far more than the pipe holds.
    EnvVar pad(L"BRM_STAND_IN_PAD_BYTES", L"1000000");
    const auto got = os::run_capture({path_text(stand_in())}, 20s);
    ASSERT_TRUE(got.has_value());
    const auto end = got->out.find("end\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(got->out.size() - (end + 4), 1'000'000u);
    EXPECT_EQ(got->out.find_first_not_of('x', end + 4), std::string::npos);
}

// An inheritable handle of ours, open on a file of the scratch folder, whose number the
// stand-in is told so it can look for it.
class InheritableFile {
public:
    explicit InheritableFile(const fs::path& path) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        h_ = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &sa,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        number_ = std::make_unique<EnvVar>(L"BRM_STAND_IN_HANDLE",
                                           std::to_wstring(reinterpret_cast<std::uintptr_t>(h_)));
    }
    ~InheritableFile() { ::CloseHandle(h_); }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
    std::unique_ptr<EnvVar> number_;
};

TEST_F(WindowsProcess, StartedProgramsGetNoneOfOurHandles) {
    InheritableFile ours(scratch.path() / "heredable.txt");
    ASSERT_TRUE(ours.ok());
    os::start_detached({path_text(stand_in())}, scratch.path());
    const auto detached = wait_report(scratch.path());
    ASSERT_TRUE(detached.has_value());
    EXPECT_EQ(detached->values.at("handle"), "");

    const auto captured = os::run_capture({path_text(stand_in())}, 20s);
    ASSERT_TRUE(captured.has_value());
    const auto report = parse_report(captured->out);
    ASSERT_TRUE(report.has_value()) << captured->out;
    EXPECT_EQ(report->values.at("handle"), "");
}

TEST_F(WindowsProcess, CapturedCommandPastItsLimitIsEnded) {
    EnvVar sleep(L"BRM_STAND_IN_SLEEP_MS", L"30000");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(os::run_capture({path_text(stand_in())}, 1s).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace brm::wintest
