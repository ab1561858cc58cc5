// flow_download and flow_restore_backup against the reference server and real world folders.

#include <gtest/gtest.h>

#include "core/text.h"
#include "flow_env.h"
#include "store/backups.h"
#include "sync/cleanup.h"
#include "sync/flows.h"
#include "sync/runner.h"

namespace brm::flows {
namespace {

using test::Files;

const Files V1 = {{"db", "version one"}, {"sub/fwl", "meta"}};
const Files V2 = {{"db", "version two, longer"}, {"sub/fwl", "meta"}};
const Files MINE = {{"db", "played here"}};

class DownloadTest : public ::testing::Test {
protected:
    test::FlowEnv env;

    std::optional<std::string> download(std::int64_t id, const api::Record& version,
                                        const std::string& purpose = "sync") {
        return run_sync(flow_download(env.ctx(), env.listed(id), version, purpose));
    }
    api::Record latest(std::int64_t id) { return env.listed(id)["latest"]; }
    StatusCode code(std::int64_t id) { return world_status(env.ctx(), env.listed(id)).code; }
};

TEST_F(DownloadTest, InstallsAMissingWorldAndRecordsIt) {
    auto id = env.add_world("Midgard", V1);
    test::LogCapture log;
    auto label = download(id, latest(id));

    EXPECT_FALSE(label.has_value()) << "nothing was there to back up";
    EXPECT_EQ(test::read_file(env.worlds() / "Midgard" / "sub" / "fwl"), "meta");
    auto entry = env.state.get(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Midgard");
    EXPECT_EQ(entry->stamp, "20240501_181500");
    EXPECT_EQ(entry->content_sha256, latest(id)["content_sha256"]);
    EXPECT_EQ(code(id), StatusCode::synced);
    EXPECT_TRUE(log.contains("bajado Midgard 20240501_181500 (backup local: ninguno)"));
    EXPECT_TRUE(env.leftovers().empty());
    auto sent = env.requests_to("/archive");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("purpose"), "sync");
}

TEST_F(DownloadTest, ReplacesTheCopyAndReturnsItsBackupLabel) {
    auto id = env.add_world("Midgard", V1);
    env.write_world("Midgard", MINE);
    test::LogCapture log;
    auto label = download(id, latest(id));

    ASSERT_TRUE(label.has_value());
    auto saved = local::list_backups(env.cfg, "Midgard");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].label, *label);
    EXPECT_EQ(test::read_file(env.worlds() / "Midgard" / "db"), "version one");
    EXPECT_TRUE(log.contains("(backup local: " + *label + ")"));
}

TEST_F(DownloadTest, DamagedArchiveTouchesNothing) {
    auto id = env.add_world("Midgard", V1);
    env.write_world("Midgard", MINE);
    env.server.faults().add("GET", "/api/v1/worlds/*/versions/*/archive",
                            devserver::Fault::corrupted());
    try {
        download(id, latest(id));
        FAIL() << "a damaged download must end the flow";
    } catch (const api::ApiError& e) {
        EXPECT_STREQ(e.what(),
                     "La descarga de «Midgard» llegó dañada (no coincide el hash). No se tocó tu "
                     "mundo; probá de nuevo.");
        EXPECT_FALSE(e.status().has_value());
    }
    EXPECT_EQ(test::read_file(env.worlds() / "Midgard" / "db"), "played here");
    EXPECT_TRUE(local::list_backups(env.cfg, "Midgard").empty());
    EXPECT_FALSE(env.state.get(id).has_value());
    EXPECT_TRUE(env.leftovers().empty()) << "the download folder is removed";
}

TEST_F(DownloadTest, UpperCaseArchiveHashIsRefusedAsDamaged) {
    auto id = env.add_world("Midgard", V1);
    auto version = latest(id);
    version["archive_sha256"] = ascii_upper(version["archive_sha256"].get<std::string>());
    EXPECT_THROW(download(id, version), api::ApiError);
    EXPECT_FALSE(std::filesystem::exists(env.worlds() / "Midgard"));
    EXPECT_FALSE(env.state.get(id).has_value());
}

TEST_F(DownloadTest, FailuresLeaveStateAndRemoveTheDownloadFolder) {
    struct Case {
        const char* what;
        devserver::Fault fault;
        std::size_t kept;  // archives kept for the next try to continue
    };
    const Case cases[] = {
        {"transfer cut midway", devserver::Fault::cut(10), 1},
        {"server error", devserver::Fault::answer(500, "roto", "text/plain"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::FlowEnv fresh;
        auto id = fresh.add_world("Midgard", V1);
        fresh.write_world("Midgard", MINE);
        fresh.server.faults().add("GET", "/api/v1/worlds/*/versions/*/archive", c.fault);
        EXPECT_THROW(
            run_sync(flow_download(fresh.ctx(), fresh.listed(id), fresh.listed(id)["latest"])),
            api::ApiError);
        EXPECT_EQ(test::read_file(fresh.worlds() / "Midgard" / "db"), "played here");
        EXPECT_FALSE(fresh.state.get(id).has_value());
        EXPECT_EQ(fresh.leftovers().size(), c.kept) << "no download folder stays";
    }
}

TEST_F(DownloadTest, AnAbandonedDownloadLeavesNoFolder) {
    auto id = env.add_world("Midgard", V1);
    {
        auto flow = flow_download(env.ctx(), env.listed(id), latest(id));
        auto request = flow.core().resume({});
        ASSERT_TRUE(request && std::holds_alternative<Work>(*request));
        EXPECT_EQ(env.leftovers().size(), 1u);
    }  // the window closed while the download waited: the flow's frame goes
    wait_for_removals();  // the folder goes on a thread of its own
    EXPECT_TRUE(env.leftovers().empty());
}

TEST_F(DownloadTest, InstallErrorLeavesTheSyncStateAndRemovesTheDownloadFolder) {
    auto id = env.add_world("Midgard");
    devserver::NewVersion v;
    v.stamp = "20240501_181500";
    v.format = "folder";
    v.check_entries = false;
    // Stored unchecked: the server hands out an archive whose entry climbs out of its folder.
    env.server.add_version_files(static_cast<int>(id), {{"../escape", "x"}}, v);
    env.state.set(id, "Midgard", "20230101_000000", std::string(64, 'a'));
    auto before = env.state.get(id);
    EXPECT_THROW(download(id, latest(id)), ArchiveError);
    EXPECT_EQ(env.state.get(id), before);
    EXPECT_FALSE(std::filesystem::exists(env.root / "escape"));
    EXPECT_TRUE(env.leftovers().empty());
}

TEST_F(DownloadTest, ARefusedWorldNameEndsTheFlowWithoutTouchingAnything) {
    auto id = env.add_world("Midgard", V1);
    auto world = env.listed(id);
    world["name"] = "../Midgard";
    EXPECT_THROW(run_sync(flow_download(env.ctx(), world, latest(id))), FsError);
    EXPECT_FALSE(std::filesystem::exists(env.root / "Midgard"));
    EXPECT_FALSE(env.state.get(id).has_value());
    EXPECT_TRUE(env.leftovers().empty());
}

TEST_F(DownloadTest, NameChangeOnTheServerBacksUpTheOldName) {
    auto id = env.add_world("Viejo", V1);
    env.write_world("Viejo", V1);
    env.state.set(id, "Viejo", "20240501_181500", latest(id)["content_sha256"]);
    env.server.rename_world(static_cast<int>(id), "Nuevo");

    auto label = download(id, latest(id));

    EXPECT_FALSE(label.has_value()) << "nothing was under the new name";
    EXPECT_FALSE(std::filesystem::exists(env.worlds() / "Viejo"));
    EXPECT_EQ(local::list_backups(env.cfg, "Viejo").size(), 1u);
    EXPECT_EQ(test::read_file(env.worlds() / "Nuevo" / "db"), "version one");
    EXPECT_EQ(env.state.get(id)->name, "Nuevo");
}

TEST(DownloadNames, LetterCaseAloneIsNoNameChange) {
    struct Case {
        const char* before;  // the name in the sync state and of the copy on this PC
        const char* now;     // the server's name
    };
    const Case cases[] = {
        {"Midgard", "midgard"}, {"Ñandú", "ñandú"}, {"ÁRBOL VIEJO", "árbol viejo"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        test::FlowEnv env;
        auto id = env.add_world(c.now, V1);
        env.write_world(c.before, MINE);
        env.state.set(id, c.before, "20230101_000000", std::string(64, 'a'));
        // Whether the file system holds both names as one folder: Windows' does (Wine's for
        // ASCII letters only), Linux's does not. There the download replaces this PC's copy,
        // and backs it up as it does any copy it replaces.
        const bool one_folder = std::filesystem::exists(env.worlds() / c.now);

        const auto label =
            run_sync(flow_download(env.ctx(), env.listed(id), env.listed(id)["latest"]));

        // A name change would first move the copy to the backups, leaving the download nothing
        // to replace.
        EXPECT_EQ(local::list_backups(env.cfg, c.before).size(), one_folder ? 1u : 0u)
            << "no name-change backup";
        EXPECT_EQ(label.has_value(), one_folder);
        EXPECT_EQ(env.state.get(id)->name, c.now);
    }
}

TEST_F(DownloadTest, RestoringAnOlderVersionShowsTheServerIsNewer) {
    auto id = env.add_world("Midgard", V1);
    auto old = latest(id);
    env.add_version(id, V2, "20240502_090000");
    env.write_world("Midgard", V2);

    download(id, old, "restore");

    EXPECT_EQ(env.requests_to("/archive").back().param("purpose"), "restore");
    EXPECT_EQ(env.state.get(id)->stamp, "20240501_181500");
    EXPECT_EQ(env.state.get(id)->content_sha256, old["content_sha256"]);
    EXPECT_EQ(code(id), StatusCode::server_newer);
}

TEST_F(DownloadTest, AFailedRestoreLeavesTheSyncState) {
    auto id = env.add_world("Midgard", V1);
    env.write_world("Midgard", MINE);
    env.state.set(id, "Midgard", "20240501_181500", std::string(64, 'a'));
    const auto before = env.state.get(id);
    local::Backup gone{"20240101_120000", "Midgard_20240101_120000", "folder", 0};
    EXPECT_THROW(run_sync(flow_restore_backup(env.ctx(), env.listed(id), gone)), Error);
    EXPECT_EQ(env.state.get(id), before);
}

TEST_F(DownloadTest, RestoreOfABackupRecordsTheLabelsStamp) {
    auto id = env.add_world("Midgard", V1);
    test::write_file(env.backups() / "Midgard_20240101_120000_2" / "db", "from the backup");
    auto saved = local::list_backups(env.cfg, "Midgard");
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_EQ(saved[0].label, "20240101_120000_2");
    test::LogCapture log;

    run_sync(flow_restore_backup(env.ctx(), env.listed(id), saved[0]));

    EXPECT_EQ(test::read_file(env.worlds() / "Midgard" / "db"), "from the backup");
    auto entry = env.state.get(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->stamp, "20240101_120000");
    EXPECT_EQ(entry->content_sha256, local::inspect(env.cfg, "Midgard")->content_sha256);
    EXPECT_EQ(code(id), StatusCode::server_newer);
    EXPECT_TRUE(log.contains("restaurado Midgard desde backup 20240101_120000_2"));
}

}  // namespace
}  // namespace brm::flows

namespace brm::flows {
namespace {

TEST(RefusedNameTest, EveryActionOnTheWorldIsRefusedWithTheRulesMessage) {
    test::FlowEnv env;
    auto id = env.add_world("Mal:nombre", V1);
    const auto world = env.listed(id);
    const local::Backup saved{"20240101_000000", "Mal:nombre_20240101_000000", "folder", 1};
    const std::vector<std::pair<const char*, std::function<void()>>> actions = {
        {"download", [&] { run_sync(flow_download(env.ctx(), world, world["latest"])); }},
        {"upload", [&] { run_sync(flow_upload(env.ctx(), world)); }},
        {"restore", [&] { run_sync(flow_restore_backup(env.ctx(), world, saved)); }},
    };
    for (const auto& [what, action] : actions) {
        try {
            action();
            ADD_FAILURE() << what << ": not refused";
        } catch (const local::WorldNameError& e) {
            EXPECT_NE(std::string(e.what()).find("El nombre de mundo «Mal:nombre» no es válido"),
                      std::string::npos)
                << what << ": " << e.what();
        }
    }
    EXPECT_TRUE(env.requests_to("/archive").empty());
    EXPECT_TRUE(env.requests_to("/upload").empty());
    EXPECT_TRUE(env.requests_to("/precheck").empty());
    EXPECT_TRUE(env.leftovers().empty());
}

}  // namespace
}  // namespace brm::flows
