#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "core/credential_store.h"
#include "memory_store.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brm::config {
namespace {

namespace fs = std::filesystem;
using test::MemoryStore;
using test::read_file;
using test::TempDir;
using test::write_file;

#ifndef _WIN32
// POSIX only: on Windows the system store always answers and the file is never used.
TEST(FileCredentialStore, KeepsTheTokenPrivateAndReadsHandWrittenFiles) {
    TempDir dir;
    const auto path = dir / "app" / "token";
    FileCredentialStore store(path);
    EXPECT_EQ(store.read(), std::nullopt);
    store.write("brm_abc");
    EXPECT_EQ(test::file_mode(path), 0600u);
    EXPECT_EQ(store.read(), "brm_abc");

    write_file(path, "brm_a_mano\r\n");
    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(store.read(), "brm_a_mano");
    EXPECT_EQ(test::file_mode(path), 0600u) << "a file opened to others is closed again";

    write_file(path, "\n");
    EXPECT_EQ(store.read(), std::nullopt);
    store.remove();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_NO_THROW(store.remove());
}

#endif

class FallbackTest : public ::testing::Test {
protected:
    void SetUp() override { _reset_fallback_warning(); }

    FallbackCredentialStore make() {
        auto primary = std::make_unique<MemoryStore>();
        system = primary.get();
        return FallbackCredentialStore(std::move(primary),
                                       std::make_unique<FileCredentialStore>(token_file));
    }

    TempDir dir;
    fs::path token_file = token_file_path(dir.path());
    MemoryStore* system = nullptr;
};

TEST_F(FallbackTest, UsesTheFileOnlyWhenTheSystemStoreIsMissingAndWarnsOnce) {
    test::LogCapture log;
    auto store = make();
    system->unavailable = true;
    store.write("secreto-1");
    EXPECT_TRUE(store.using_file());
    EXPECT_EQ(read_file(token_file), "secreto-1");
    EXPECT_EQ(store.read(), "secreto-1");

    auto other = make();
    system->unavailable = true;
    EXPECT_EQ(other.read(), "secreto-1");
    other.remove();
    EXPECT_FALSE(fs::exists(token_file));

    const std::string text = log.text();
    const auto first = text.find("WARNING brm: No hay almacén de credenciales");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("WARNING", first + 1), std::string::npos) << text;
    EXPECT_EQ(text.find("secreto-1"), std::string::npos) << text;
}

TEST_F(FallbackTest, AWorkingSystemStoreTakesOverTheFileToken) {
    write_file(token_file, "de-antes");
    auto store = make();
    EXPECT_EQ(store.read(), "de-antes");
    store.write("nuevo");
    EXPECT_EQ(system->token, "nuevo");
    EXPECT_FALSE(fs::exists(token_file));
    EXPECT_FALSE(store.using_file());
}

TEST_F(FallbackTest, OtherFailuresOfTheSystemStoreAreNotHiddenInTheFile) {
    auto store = make();
    system->fail_write = true;
    EXPECT_THROW(store.write("t"), FsError);
    EXPECT_FALSE(fs::exists(token_file));
    EXPECT_FALSE(store.using_file());
}

// A system store that, while it waits for its answer, serves one event: a second save.
class ReenteringStore final : public CredentialStore {
public:
    std::function<void()> while_waiting;
    std::optional<std::string> token;
    int writes = 0;
    std::optional<std::string> read() override { return token; }
    void write(const std::string& value) override {
        if (auto again = std::exchange(while_waiting, nullptr))
            again();
        ++writes;
        token = value;
    }
    void remove() override { token.reset(); }
};

TEST(FallbackCredentialStore, ASaveInsideTheWaitOfAnotherOneCompletesBoth) {
    TempDir dir;
    auto primary = std::make_unique<ReenteringStore>();
    auto* system = primary.get();
    auto store = std::make_shared<FallbackCredentialStore>(
        std::move(primary), std::make_unique<FileCredentialStore>(token_file_path(dir.path())));
    system->while_waiting = [raw = store.get()] { raw->write("segundo"); };
    // A lock taken twice on one thread would hang: the calls run on a thread of their own, which
    // keeps the store and is left behind when it does not come back.
    auto finished = std::make_shared<std::promise<void>>();
    auto outcome = finished->get_future();
    std::thread([store, finished] {
        store->write("primero");
        finished->set_value();
    }).detach();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the nested save never finished";
    EXPECT_EQ(system->writes, 2);
    EXPECT_FALSE(fs::exists(token_file_path(dir.path())));
}

TEST(CredentialKey, NamesTheApplicationFolder) {
    TempDir dir;
    EXPECT_EQ(credential_key(dir / "a"), "token:" + (dir / "a").string());
    EXPECT_EQ(credential_key(dir.path() / "a" / ""), credential_key(dir / "a"));
    EXPECT_EQ(credential_key(dir.path() / "." / "a"), credential_key(dir / "a"));
    EXPECT_NE(credential_key(dir / "a"), credential_key(dir / "b"));
}

}  // namespace
}  // namespace brm::config
