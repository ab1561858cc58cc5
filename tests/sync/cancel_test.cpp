// The player's cancel at each stage of a download and an upload, driven by the Runner as the
// window drives it: the world, its backups, the sync state and the server stay as they were,
// the flow ends quietly, and the figures it showed never went back.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "flow_env.h"
#include "store/leftovers.h"
#include "store/backups.h"
#include "support/noise.h"
#include "sync/flows.h"
#include "support/manual_scheduler.h"
#include "sync/runner.h"

namespace brm::flows {
namespace {

using namespace std::chrono_literals;
using test::Files;
namespace fs = std::filesystem;

// Incompressible, so the archive is as large as the world and its transfer takes a while.
const Files V1 = {{"db", test::noise(256 * 1024, 1)}, {"fwl", "meta"}};
const Files V2 = {{"db", test::noise(256 * 1024, 2)}, {"fwl", "meta 2"}};
const Files MINE = {{"db", test::noise(256 * 1024, 3)}, {"fwl", "meta"}};

// Every file under `dir` with its bytes; what "as before" compares.
std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    if (!fs::exists(dir))
        return out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file())
            out[fs::relative(e.path(), dir).generic_string()] = test::read_file(e.path());
        else
            out[fs::relative(e.path(), dir).generic_string() + "/"] = "";
    }
    return out;
}

// When to press "Cancelar": the status of the running Work and its figures.
using When = std::function<bool(const std::string& status, const Progress& p)>;

class CancelTest : public ::testing::Test {
protected:
    test::FlowEnv env;
    ManualScheduler sched;
    std::string current;
    When when;
    bool pressed = false;       // the Runner took the cancel
    std::vector<bool> answers;  // of every press
    std::vector<std::pair<std::string, Progress>> figures;
    Runner runner{sched,
                  [this](const std::string& s) { current = s; },
                  {},
                  [this](const std::optional<Progress>& p) {
                      if (!p)
                          return;
                      figures.emplace_back(current, *p);
                      if (!pressed && when && when(current, *p)) {
                          pressed = runner.cancel();
                          answers.push_back(pressed);
                      }
                  }};

    struct Before {
        std::map<std::string, std::string> worlds, backups, app;
        std::vector<devserver::Record> versions;
    };
    Before before(std::int64_t id) {
        return {tree(env.worlds()), tree(env.backups()), tree(env.app),
                env.server.versions(static_cast<int>(id))};
    }
    void expect_as(const Before& b, std::int64_t id) {
        EXPECT_EQ(tree(env.worlds()), b.worlds);
        EXPECT_EQ(tree(env.backups()), b.backups);
        EXPECT_EQ(tree(env.app), b.app) << "the sync state is as it was";
        EXPECT_EQ(env.server.versions(static_cast<int>(id)), b.versions);
        // A cancelled download keeps what it fetched, for the next try to continue.
        for (const auto& left : env.leftovers())
            EXPECT_TRUE(left.starts_with(std::string(local::KEPT_FOLDER) + "/")) << left;
        EXPECT_TRUE(env.ui.calls().empty()) << "a cancel shows no dialog";
    }

    // Drives the flow to its end; the error it ended with.
    template <class T>
    std::exception_ptr drive(Flow<T> flow) {
        std::exception_ptr error;
        bool done = false;
        EXPECT_TRUE(runner.start(std::move(flow), [&](std::optional<T>, std::exception_ptr e) {
            error = e;
            done = true;
        }));
        EXPECT_TRUE(sched.run_until([&] { return done; }, 30s));
        return error;
    }

    // Within each Work, done never goes back and reaches the total at most once (a report after
    // that may only tell that the work can no longer be cancelled).
    void expect_steady_figures() {
        std::map<std::string, std::pair<std::uint64_t, int>> seen;  // last done, completes
        for (const auto& [status, p] : figures) {
            auto& [last, completes] = seen[status];
            EXPECT_GE(p.done, last) << status;
            completes += p.total && p.done == *p.total && p.done != last;
            last = p.done;
        }
        for (const auto& [status, s] : seen)
            EXPECT_LE(s.second, 1) << status;
    }

    bool starts_with(const std::string& text, const std::string& prefix) {
        return text.rfind(prefix, 0) == 0;
    }
};

TEST_F(CancelTest, ADownloadCancelledAtAnyStageInstallsNothing) {
    struct Case {
        const char* name;
        const char* stage;
        std::function<bool(const Progress&)> at;
    } cases[] = {
        {"as the download starts", "Bajando", [](const Progress& p) { return p.done == 0; }},
        {"midway", "Bajando",
         [](const Progress& p) { return p.done > 0 && p.total && p.done < *p.total; }},
        {"once everything arrived", "Bajando",
         [](const Progress& p) { return p.total && p.done == *p.total; }},
        {"as the install starts", "Instalando", [](const Progress&) { return true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto id = env.add_world(std::string("Midgard ") + c.name, V1);
        (void)run_sync(flow_download(env.ctx(), env.listed(id), env.listed(id)["latest"]));
        env.add_version(id, V2, "20240601_120000");
        // A steady, slow delivery: 16 pieces over about 320 ms, so that "midway" is seen.
        env.server.faults().add("GET", "/api/v1/worlds/*/versions/*/archive",
                                devserver::Fault::throttled(16 * 1024, 20ms));
        const auto was = before(id);
        test::LogCapture log;
        pressed = false;
        figures.clear();
        when = [&](const std::string& status, const Progress& p) {
            return starts_with(status, c.stage) && c.at(p);
        };
        auto error = drive(flow_download(env.ctx(), env.listed(id), env.listed(id)["latest"]));
        EXPECT_TRUE(pressed);
        EXPECT_TRUE(is_cancelled(error));
        expect_as(was, id);
        EXPECT_TRUE(log.contains("flujo cancelado por el usuario"));
        EXPECT_FALSE(log.contains("flujo terminó con error"));
        EXPECT_FALSE(log.contains("bajado Midgard"));
        expect_steady_figures();
        env.server.faults().clear();
    }
}

TEST_F(CancelTest, AnUploadCancelledAtAnyStageCreatesNoVersion) {
    struct Case {
        const char* name;
        const char* stage;
    } cases[] = {{"while packing", "Preparando"},
                 {"while asking the server", "Consultando"},
                 {"as the upload starts", "Subiendo"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto id = env.add_world(std::string("Midgard ") + c.stage, V1);
        auto world = env.listed(id);
        const auto name = world["name"].get<std::string>();
        (void)run_sync(flow_download(env.ctx(), world, world["latest"]));
        env.write_world(name, MINE);
        const auto was = before(id);
        env.server.clear_requests();
        pressed = false;
        figures.clear();
        when = [&](const std::string& status, const Progress&) {
            return starts_with(status, c.stage);
        };
        auto error = drive(flow_upload(env.ctx(), world));
        EXPECT_TRUE(pressed);
        EXPECT_TRUE(is_cancelled(error));
        expect_as(was, id);
        for (const auto& seen : env.requests_to("/upload"))
            EXPECT_NE(seen.status, 200) << "the server stored nothing";
        expect_steady_figures();
    }
}

// Once the last bytes of the archive are on their way the server may store it: the cancel is
// refused there, the upload goes through and is recorded as usual.
TEST_F(CancelTest, ACancelAfterTheLastBytesLeftIsRefused) {
    auto id = env.add_world("Midgard", V1);
    (void)run_sync(flow_download(env.ctx(), env.listed(id), env.listed(id)["latest"]));
    env.write_world("Midgard", MINE);
    when = [&](const std::string& status, const Progress& p) {
        return starts_with(status, "Subiendo") && p.total && p.done == *p.total;
    };
    auto error = drive(flow_upload(env.ctx(), env.listed(id)));
    EXPECT_FALSE(error);
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(env.server.versions(static_cast<int>(id)).size(), 2u);
    EXPECT_EQ(env.state.get(id)->content_sha256,
              env.server.versions(static_cast<int>(id)).front()["content_sha256"]);
}

}  // namespace
}  // namespace brm::flows
