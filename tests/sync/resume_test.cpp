// One download per version: what a preview or a cut download fetched is what the confirmed
// download continues or installs, against the reference server and real world folders.

#include <gtest/gtest.h>

#include <fstream>

#include "flow_env.h"
#include "support/noise.h"
#include "sync/flows.h"
#include "sync/kept_archive.h"
#include "sync/preview.h"
#include "sync/runner.h"

namespace brm::flows {
namespace {

using test::Files;

constexpr const char* ARCHIVE = "/api/v1/worlds/*/versions/*/archive";

const Files BIG = {{"db", test::noise(2 * 1024 * 1024, 5)}, {"fwl", "meta"}};

class ResumeFlowTest : public ::testing::Test {
protected:
    test::FlowEnv env;
    std::int64_t id = env.add_world("Midgard", BIG);

    api::Record latest() { return env.listed(id)["latest"]; }
    std::uint64_t archive_size() { return latest()["archive_size"].get<std::uint64_t>(); }
    void download() { run_sync(flow_download(env.ctx(), env.listed(id), latest())); }
    void installed() {
        EXPECT_EQ(test::read_file(env.worlds() / "Midgard" / "db"), BIG.at(0).second);
        ASSERT_TRUE(env.state.get(id));
        EXPECT_EQ(env.state.get(id)->stamp, latest()["stamp"]);
        EXPECT_TRUE(env.leftovers().empty()) << "the kept archive goes once installed";
    }
    // The archive requests' Range headers in order ("" for none).
    std::vector<std::string> ranges() {
        std::vector<std::string> out;
        for (const auto& r : env.requests_to("/archive"))
            out.push_back(r.header("Range").value_or(""));
        return out;
    }
};

TEST_F(ResumeFlowTest, ThePreviewThenTheConfirmFetchTheArchiveOnce) {
    const auto size = archive_size();
    // With ranges the preview reads only the end; without, its whole archive is installed.
    const Preview p = preview_version(env.cfg, env.api, env.listed(id), latest(), "restore");
    EXPECT_EQ(p.diff.changes.size(), 2u);
    EXPECT_EQ(p.diff.size_after, BIG.at(0).second.size() + 4);
    const auto tail = ranges();
    ASSERT_EQ(tail.size(), 1u);
    EXPECT_EQ(tail[0], "bytes=" + std::to_string(size - 64 * 1024) + "-" +
                           std::to_string(size - 1));
    EXPECT_EQ(env.requests_to("/archive")[0].param("purpose"), "restore");
    EXPECT_TRUE(env.leftovers().empty()) << "nothing whole was fetched, nothing kept";
    download();
    installed();
    EXPECT_EQ(ranges(), (std::vector<std::string>{tail[0], ""}));

    // A server that ignores ranges: the preview's whole archive is the one installed.
    test::FlowEnv plain;
    const auto other = plain.add_world("Midgard", BIG);
    plain.server.faults().add("GET", ARCHIVE, devserver::Fault::ranges_ignored().always());
    std::atomic<bool> cancel{false};
    std::uint64_t seen = 0;
    http::TransferHooks hooks{[&](std::uint64_t done, std::uint64_t) { seen = done; }, &cancel};
    const Preview whole = preview_version(plain.cfg, plain.api, plain.listed(other),
                                          plain.listed(other)["latest"], "sync", hooks);
    EXPECT_EQ(whole.diff.size_after, p.diff.size_after);
    EXPECT_EQ(seen, size) << "the preview's download shows its progress";
    EXPECT_EQ(plain.leftovers().size(), 1u) << "kept for the confirm";
    EXPECT_EQ(plain.requests_to("/archive").size(), 2u) << "the end asked for, then the whole";
    run_sync(flow_download(plain.ctx(), plain.listed(other), plain.listed(other)["latest"]));
    EXPECT_EQ(plain.requests_to("/archive").size(), 2u) << "the confirm fetched nothing";
    EXPECT_EQ(test::read_file(plain.worlds() / "Midgard" / "db"), BIG.at(0).second);
    EXPECT_TRUE(plain.leftovers().empty());
}

TEST_F(ResumeFlowTest, ACancelledPreviewDownloadIsContinuedByTheConfirm) {
    // The end's request gets a 200 (so the whole is fetched), which then stalls past 256 KiB.
    env.server.faults().add("GET", ARCHIVE, devserver::Fault::ranges_ignored());
    env.server.faults().add("GET", ARCHIVE,
                            devserver::Fault::stalled(256 * 1024, std::chrono::minutes(5)));
    std::atomic<bool> cancel{false};
    http::TransferHooks hooks{[&](std::uint64_t done, std::uint64_t) {
                                  if (done >= 256 * 1024)
                                      cancel = true;
                              },
                              &cancel};
    EXPECT_THROW(preview_version(env.cfg, env.api, env.listed(id), latest(), "sync", hooks),
                 Cancelled);
    download();
    installed();
    const auto sent = ranges();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], "");
    EXPECT_TRUE(sent[2].starts_with("bytes=")) << "continued, not fetched again";
    EXPECT_NE(sent[2], "bytes=0-");
}

TEST_F(ResumeFlowTest, ACutDownloadResumesWhereItStopped) {
    const auto size = archive_size();
    const std::uint64_t cuts[] = {1, size / 10, size * 9 / 10};
    for (const auto at : cuts) {
        SCOPED_TRACE(at);
        test::FlowEnv fresh;
        const auto w = fresh.add_world("Midgard", BIG);
        fresh.server.faults().add("GET", ARCHIVE, devserver::Fault::cut(at));
        EXPECT_THROW(run_sync(flow_download(fresh.ctx(), fresh.listed(w), fresh.listed(w)["latest"])),
                     api::ApiError);
        EXPECT_FALSE(fresh.state.get(w));
        EXPECT_EQ(fresh.leftovers().size(), 1u) << "what arrived is kept";
        run_sync(flow_download(fresh.ctx(), fresh.listed(w), fresh.listed(w)["latest"]));
        EXPECT_EQ(test::read_file(fresh.worlds() / "Midgard" / "db"), BIG.at(0).second);
        const auto sent = fresh.requests_to("/archive");
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1].header("Range"), "bytes=" + std::to_string(at) + "-");
        EXPECT_TRUE(fresh.leftovers().empty());
    }
}

TEST_F(ResumeFlowTest, AKeptPrefixThatFailsTheCheckIsFetchedAgainOnce) {
    const auto size = archive_size();
    auto kept = KeptArchive::take(env.api.base(), id, latest()["stamp"],
                                  latest()["archive_sha256"]);
    ASSERT_TRUE(kept);
    std::filesystem::create_directories(kept->path().parent_path());
    {
        std::ofstream out(kept->path(), std::ios::binary);
        out << std::string(size / 2, 'x');  // not the archive's bytes
    }
    // Held by another download: this one goes on its own and leaves the kept file alone.
    download();
    EXPECT_EQ(ranges(), (std::vector<std::string>{""}));
    EXPECT_EQ(kept->size(), size / 2);
    kept.reset();

    env.server.clear_requests();
    download();
    installed();
    EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=" + std::to_string(size / 2) + "-", ""}));

    // Damaged twice: the second check fails too, and nothing stays.
    test::FlowEnv bad;
    const auto w = bad.add_world("Midgard", BIG);
    auto k = KeptArchive::take(bad.api.base(), w, bad.listed(w)["latest"]["stamp"],
                               bad.listed(w)["latest"]["archive_sha256"]);
    std::filesystem::create_directories(k->path().parent_path());
    {
        std::ofstream out(k->path(), std::ios::binary);
        out << "xx";
    }
    k.reset();
    bad.server.faults().add("GET", ARCHIVE, devserver::Fault::corrupted().always());
    EXPECT_THROW(run_sync(flow_download(bad.ctx(), bad.listed(w), bad.listed(w)["latest"])),
                 api::ApiError);
    EXPECT_EQ(bad.requests_to("/archive").size(), 2u);
    EXPECT_TRUE(bad.leftovers().empty());
}

}  // namespace
}  // namespace brm::flows
