// One window per application folder, between real processes: the second start hands over to
// the first, a play session's end reaches the window, a dead window's leftovers are taken over.

#include <gtest/gtest.h>

#include <signal.h>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "ui/single_instance.h"

#include <QFile>
#include <QLocalSocket>
#include <QLockFile>

namespace brm::ui {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

std::unique_ptr<ChildProcess> window(const std::filesystem::path& dir) {
    auto p = std::make_unique<ChildProcess>(
        std::vector<std::string>{BRM_INSTANCE_PROBE, "window", dir.string()});
    EXPECT_EQ(p->read_line(20s), std::optional<std::string>("window")) << dir;
    return p;
}

TEST(SingleInstance, ASecondStartBringsTheFirstForwardAndEnds) {
    const test::TempDir dir;
    auto first = window(dir.path());
    ChildProcess second({BRM_INSTANCE_PROBE, "window", dir.path().string()});
    EXPECT_EQ(second.read_line(20s), std::optional<std::string>("second"));
    EXPECT_EQ(second.wait(20s), std::optional<int>(0));
    EXPECT_EQ(first->read_line(20s), std::optional<std::string>("activate"));
    EXPECT_FALSE(first->wait(0ms)) << "the first window goes on";
}

TEST(SingleInstance, MessagesReachTheWindowOfTheirFolderOnly) {
    const test::TempDir dir;
    auto a = window(dir / "a");
    auto b = window(dir / "b");  // another folder: a window of its own
    EXPECT_TRUE(tell_window(dir / "a", WindowMessage::refresh));
    EXPECT_EQ(a->read_line(10s), std::optional<std::string>("refresh"));
    EXPECT_TRUE(tell_window(dir / "b", WindowMessage::activate));
    EXPECT_EQ(b->read_line(10s), std::optional<std::string>("activate"));
    // The same folder written differently is the same window.
    EXPECT_TRUE(tell_window(dir / "a" / "." / "", WindowMessage::refresh));
    EXPECT_EQ(a->read_line(10s), std::optional<std::string>("refresh"));
}

TEST(SingleInstance, WithoutAWindowTellingIsRefusedAtOnce) {
    const test::TempDir dir;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(tell_window(dir.path(), WindowMessage::refresh));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ChildProcess probe({BRM_INSTANCE_PROBE, "tell", dir.path().string(), "refresh"});
    EXPECT_EQ(probe.read_line(20s), std::optional<std::string>("nobody"));
}

TEST(SingleInstance, AKilledWindowLeavesNothingThatBlocksTheNextOne) {
    const test::TempDir dir;
    auto first = window(dir.path());
    first->kill(SIGKILL);
    ASSERT_TRUE(first->wait(10s));
    // Its lock file and socket are still there; the next start takes both over.
    EXPECT_TRUE(std::filesystem::exists(dir / WINDOW_LOCK_FILE));
    auto next = window(dir.path());
    EXPECT_TRUE(tell_window(dir.path(), WindowMessage::refresh));
    EXPECT_EQ(next->read_line(10s), std::optional<std::string>("refresh"));
}

TEST(SingleInstance, ALockLeftUnderThisProcesssOwnIdIsTakenOver) {
    // A window killed earlier whose process id has come back to this process: its lock file
    // names this very program and id, and nobody listens.
    const test::TempDir dir;
    const QString path = QString::fromStdString((dir / WINDOW_LOCK_FILE).string());
    QByteArray left;
    {
        QLockFile earlier(path);
        ASSERT_TRUE(earlier.tryLock(0));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        left = file.readAll();
        earlier.unlock();
    }
    test::write_file(dir / WINDOW_LOCK_FILE, left.toStdString());
    SingleInstance instance(dir.path());
    EXPECT_TRUE(instance.claim());
    EXPECT_TRUE(instance.is_window());
}

TEST(SingleInstance, AWindowOnItsWayOutLeavesTheClaimToTheNewStart) {
    const test::TempDir dir;
    ChildProcess leaving({BRM_INSTANCE_PROBE, "hold", dir.path().string(), "1500"});
    ASSERT_EQ(leaving.read_line(20s), std::optional<std::string>("held"));
    auto next = window(dir.path());  // would have ended as "second" had it given up at once
    EXPECT_EQ(leaving.wait(10s), std::optional<int>(0));
    EXPECT_TRUE(tell_window(dir.path(), WindowMessage::refresh));
    EXPECT_EQ(next->read_line(10s), std::optional<std::string>("refresh"));
}

TEST(SingleInstance, AStrangerOnTheSocketIsDroppedAndTheWindowGoesOn) {
    const test::TempDir dir;
    auto w = window(dir.path());
    QLocalSocket stranger;
    stranger.connectToServer(window_server_name(dir.path()));
    ASSERT_TRUE(stranger.waitForConnected(5000));
    stranger.write(QByteArray(200, 'x'));
    stranger.waitForBytesWritten(5000);
    EXPECT_TRUE(stranger.state() == QLocalSocket::UnconnectedState ||
                stranger.waitForDisconnected(5000));
    EXPECT_TRUE(tell_window(dir.path(), WindowMessage::activate));
    EXPECT_EQ(w->read_line(10s), std::optional<std::string>("activate"));
}

}  // namespace
}  // namespace brm::ui
