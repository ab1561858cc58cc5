// The token in the real system store (a private gnome-keyring inside a D-Bus session started
// by run_keyring_tests.sh), and the file that replaces it where no store answers.

#include <chrono>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/json_file.h"
#include "credentials/system_store_posix.h"
#include "credentials/system_store.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brm {
namespace {

using namespace std::chrono_literals;
using config::Config;
using test::read_file;
using test::TempDir;
using test::write_file;

std::string unique_key() {
    std::random_device rd;
    return "token:/brm-test/" + std::to_string(rd()) + std::to_string(rd());
}

// Skips the calling test when no Secret Service answers in this session.
bool secret_service_answers() {
    credentials::KeychainStore probe(config::CREDENTIAL_SERVICE, unique_key(), 10s);
    try {
        probe.read();
        return true;
    } catch (const config::StoreUnavailable&) {
        return false;
    }
}

#define SKIP_WITHOUT_SECRET_SERVICE()         \
    if (!secret_service_answers())            \
        GTEST_SKIP() << "sin Secret Service"; \
    static_assert(true)

TEST(KeyringStore, WritesReadsReplacesAndRemovesItsEntry) {
    SKIP_WITHOUT_SECRET_SERVICE();
    credentials::KeychainStore store(config::CREDENTIAL_SERVICE, unique_key(), 10s);
    EXPECT_EQ(store.read(), std::nullopt);
    store.write("brm_ñandú_1");
    EXPECT_EQ(store.read(), "brm_ñandú_1");
    store.write("brm_2");
    EXPECT_EQ(store.read(), "brm_2");
    store.remove();
    EXPECT_EQ(store.read(), std::nullopt);
    EXPECT_NO_THROW(store.remove());
}

TEST(KeyringStore, TwoApplicationFoldersNeverShareAToken) {
    SKIP_WITHOUT_SECRET_SERVICE();
    TempDir a, b;
    auto store_a = credentials::make_credential_store(a.path(), 10s);
    auto store_b = credentials::make_credential_store(b.path(), 10s);
    store_a->write("token-a");
    store_b->write("token-b");
    EXPECT_EQ(store_a->read(), "token-a");
    EXPECT_EQ(store_b->read(), "token-b");
    // The system store took them: no copy in clear beside the settings.
    EXPECT_FALSE(std::filesystem::exists(config::token_file_path(a.path())));
    EXPECT_FALSE(std::filesystem::exists(config::token_file_path(b.path())));
    store_a->remove();
    EXPECT_EQ(store_a->read(), std::nullopt);
    EXPECT_EQ(store_b->read(), "token-b");
    store_b->remove();
}

TEST(KeyringStore, OlderFileTokenMovesIntoTheSystemStoreOnSave) {
    SKIP_WITHOUT_SECRET_SERVICE();
    TempDir app;
    const auto path = app / "config.json";
    write_file(path, R"({"server_url": "https://b.example", "token": "viejo"})");
    auto store = credentials::make_credential_store(app.path(), 10s);
    Config cfg = Config::load(store, path);
    EXPECT_EQ(cfg.token(), "viejo");
    cfg.save();
    EXPECT_EQ(read_file(path).find("token"), std::string::npos) << read_file(path);
    EXPECT_EQ(Config::load(credentials::make_credential_store(app.path(), 10s), path).token(),
              "viejo");
    store->remove();
}

TEST(KeyringStore, TokenLeftInTheFileIsReadThenMovedIntoTheSystemStore) {
    SKIP_WITHOUT_SECRET_SERVICE();
    TempDir app;
    write_file(config::token_file_path(app.path()), "de-antes");
    auto store = credentials::make_credential_store(app.path(), 10s);
    EXPECT_EQ(store->read(), "de-antes");
    store->write("de-antes");
    EXPECT_FALSE(std::filesystem::exists(config::token_file_path(app.path())));
    EXPECT_EQ(credentials::make_credential_store(app.path(), 10s)->read(), "de-antes");
    store->remove();
}

TEST(NoKeyringStore, KeepsTheTokenInAPrivateFileAndWarnsOncePerProcess) {
    TempDir app;
    test::LogCapture log;
    const std::string secret = "brm_secreto_que_no_se_registra";
    auto first = credentials::make_credential_store(app.path(), 10s);
    first->write(secret);
    const auto file = config::token_file_path(app.path());
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(read_file(file), secret);
    EXPECT_EQ(test::file_mode(file), 0600u);
    EXPECT_EQ(first->read(), secret);

    auto second = credentials::make_credential_store(app.path(), 10s);
    EXPECT_EQ(second->read(), secret);
    second->remove();
    EXPECT_FALSE(std::filesystem::exists(file));

    const std::string text = log.text();
    EXPECT_NE(text.find("WARNING brm: No hay almacén de credenciales"), std::string::npos) << text;
    const auto at = text.find("No hay almacén");
    EXPECT_EQ(text.find("No hay almacén", at + 1), std::string::npos) << text;
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

TEST(NoKeyringStore, ConfigRoundTripsTheTokenThroughTheFile) {
    TempDir app;
    auto store = credentials::make_credential_store(app.path(), 10s);
    Config cfg(store, app / "config.json");
    cfg.set_server_url("https://b.example");
    cfg.set_token("t-123");
    cfg.save();
    EXPECT_EQ(read_file(app / "config.json").find("t-123"), std::string::npos);
    Config again =
        Config::load(credentials::make_credential_store(app.path(), 10s), app / "config.json");
    EXPECT_EQ(again.token(), "t-123");
    EXPECT_TRUE(again.is_complete());
}

}  // namespace
}  // namespace brm

namespace brm {
namespace {

// The session's Secret Service takes every call and never answers.
TEST(SilentKeyringStore, EachCallEndsAtItsOwnTimeOut) {
    credentials::KeychainStore store(config::CREDENTIAL_SERVICE, unique_key(), 300ms);
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { store.read(); }, [&] { store.write("t"); }, [&] { store.remove(); }}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const FsError& e) {
            EXPECT_NE(std::string(e.what()).find("no respondió en 1 s"), std::string::npos)
                << e.what();
        }
    }
}

TEST(SilentKeyringStore, SettingsLoadWithTheFileTokenAndASaveFailsWithoutWritingAnything) {
    TempDir app;
    const auto path = app / "config.json";
    write_file(path, R"({"server_url": "u", "token": "viejo"})");
    auto store = credentials::make_credential_store(app.path(), 300ms);
    Config cfg = Config::load(store, path);
    EXPECT_EQ(cfg.token(), "viejo");
    cfg.set_server_url("nuevo");
    EXPECT_THROW(cfg.save(), FsError);
    EXPECT_EQ(read_file(path), R"({"server_url": "u", "token": "viejo"})");
    // A store that does not answer is no reason to put the token in a file.
    EXPECT_FALSE(std::filesystem::exists(config::token_file_path(app.path())));
}

}  // namespace
}  // namespace brm
