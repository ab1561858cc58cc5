// Continuing a download and reading an archive's end against the reference server, with the
// faults that matter: a cut at several offsets, a server that ignores ranges, one that names
// other bytes than those asked for.

#include <gtest/gtest.h>

#include <fstream>

#include "devserver/devserver.h"
#include "server/api.h"
#include "support/noise.h"
#include "support/temp_dir.h"

namespace {

using brm::api::Api;
using brm::api::ApiError;
namespace dev = brm::devserver;

constexpr const char* TOKEN = "tok-ana";
constexpr const char* ARCHIVE = "/api/v1/worlds/*/versions/*/archive";

class ResumeTest : public ::testing::Test {
protected:
    ResumeTest() : server(dev::Options{.data_dir = dir / "srv"}) {
        server.add_user(TOKEN, "Ana");
        world = server.add_world("Midgard");
        version = server.add_version_files(
            world, {{"Midgard.db", brm::test::noise(3 * 1024 * 1024, 11)}, {"Midgard.fwl", "fwl"}});
        stamp = version["stamp"].get<std::string>();
        bytes = brm::test::read_file(server.archive_path(world, stamp));
        size = bytes.size();
    }

    Api api() { return Api(server.url(), TOKEN, 5); }
    std::vector<dev::RecordedRequest> archive_requests() {
        std::vector<dev::RecordedRequest> out;
        for (const auto& r : server.requests())
            if (r.path.ends_with("/archive"))
                out.push_back(r);
        return out;
    }
    void cut_at(std::size_t n) { server.faults().add("GET", ARCHIVE, dev::Fault::cut(n)); }

    brm::test::TempDir dir;
    dev::Server server;
    int world = 0;
    brm::api::Record version;
    std::string stamp, bytes;
    std::uint64_t size = 0;
};

TEST_F(ResumeTest, ACutDownloadContinuesFromTheBytesOnDisk) {
    const std::uint64_t offsets[] = {1, 4096, size / 2, size - 1};
    for (const std::uint64_t at : offsets) {
        SCOPED_TRACE(at);
        server.clear_requests();
        Api a = api();
        const auto dest = dir / ("cut-" + std::to_string(at) + ".zip");
        cut_at(at);
        EXPECT_THROW(a.download_resuming(world, stamp, dest, size), ApiError);
        ASSERT_EQ(std::filesystem::file_size(dest), at);

        std::uint64_t last_done = 0, last_total = 0;
        brm::http::TransferHooks hooks;
        hooks.on_progress = [&](std::uint64_t done, std::uint64_t total) {
            EXPECT_GE(done, last_done) << "progress never goes back";
            last_done = done;
            last_total = total;
        };
        EXPECT_EQ(a.download_resuming(world, stamp, dest, size, "restore", hooks),
                  version["archive_sha256"]);
        EXPECT_EQ(brm::test::read_file(dest), bytes);
        EXPECT_EQ(last_done, size) << "progress counts the whole file";
        EXPECT_EQ(last_total, size);
        const auto sent = archive_requests();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_FALSE(sent[0].header("Range"));
        EXPECT_EQ(sent[1].header("Range"), "bytes=" + std::to_string(at) + "-");
        EXPECT_EQ(sent[1].param("purpose"), "restore");
    }
}

TEST_F(ResumeTest, AServerThatDoesNotSendTheRestGivesTheWholeArchive) {
    struct Case {
        const char* what;
        dev::Fault fault;
        int requests;  // archive requests of the continuing call
    };
    const Case cases[] = {
        {"ranges ignored: the 200 replaces the file", dev::Fault::ranges_ignored(), 1},
        {"other bytes named: asked again without a range", dev::Fault::range_misreported(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto dest = dir / (std::string(c.what).substr(0, 5) + ".zip");
        // Half of it on disk, wrong bytes past that: none of the old file may survive.
        {
            std::ofstream out(dest, std::ios::binary);
            out << bytes.substr(0, size / 2);
        }
        server.clear_requests();
        server.faults().add("GET", ARCHIVE, c.fault);
        Api a = api();
        EXPECT_EQ(a.download_resuming(world, stamp, dest, size), version["archive_sha256"]);
        EXPECT_EQ(brm::test::read_file(dest), bytes);
        const auto sent = archive_requests();
        ASSERT_EQ(sent.size(), static_cast<std::size_t>(c.requests));
        EXPECT_TRUE(sent[0].header("Range"));
        if (c.requests == 2) {
            EXPECT_FALSE(sent[1].header("Range"));
        }
    }
}

TEST_F(ResumeTest, AWholeOrLongerFileOnDisk) {
    Api a = api();
    const auto whole = dir / "whole.zip";
    {
        std::ofstream out(whole, std::ios::binary);
        out << bytes;
    }
    server.clear_requests();
    EXPECT_EQ(a.download_resuming(world, stamp, whole, size), version["archive_sha256"]);
    EXPECT_TRUE(archive_requests().empty()) << "a whole file is only hashed";

    const auto longer = dir / "longer.zip";
    {
        std::ofstream out(longer, std::ios::binary);
        out << bytes << "extra";
    }
    EXPECT_EQ(a.download_resuming(world, stamp, longer, size), version["archive_sha256"]);
    ASSERT_EQ(archive_requests().size(), 1u);
    EXPECT_FALSE(archive_requests()[0].header("Range"));
    EXPECT_EQ(brm::test::read_file(longer), bytes);
}

TEST_F(ResumeTest, TheEndOfTheArchiveOnlyWhenTheServerSendsExactlyIt) {
    Api a = api();
    const std::uint64_t first = size - 200;
    EXPECT_EQ(a.archive_range(world, stamp, first, size), bytes.substr(first));

    server.faults().add("GET", ARCHIVE, dev::Fault::ranges_ignored());
    EXPECT_EQ(a.archive_range(world, stamp, first, size), std::nullopt);
    server.faults().add("GET", ARCHIVE, dev::Fault::range_misreported());
    EXPECT_EQ(a.archive_range(world, stamp, first, size), std::nullopt);
    // A size that is not the archive's: the Content-Range's total differs.
    EXPECT_EQ(a.archive_range(world, stamp, first, size + 1), std::nullopt);
    // Still a usable session afterwards.
    EXPECT_EQ(a.archive_range(world, stamp, first, size), bytes.substr(first));
}

}  // namespace
