// The updater against the reference server on loopback, on a copy of an executable in a
// temporary folder. The published executable is the stand-in program, which reports the
// arguments it was started with.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/errors.h"
#include "core/sha256.h"
#include "core/text.h"
#include "devserver/devserver.h"
#include "server/api.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/manual_scheduler.h"
#include "sync/runner.h"
#include "support/scripted_ui.h"
#include "update/updater.h"

namespace brm::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string sha256_of(const std::string& bytes) {
    Sha256 h;
    h.update(bytes);
    return h.hex();
}

std::string padding(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7919) >> 3);
    return s;
}

bool wait_for_file(const fs::path& file) {
    for (int i = 0; i < 1000 && !fs::exists(file); ++i)
        std::this_thread::sleep_for(10ms);
    return fs::exists(file);
}

std::vector<std::string> reported_args(const fs::path& file) {
    std::vector<std::string> args;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("arg:", 0) == 0)
            args.push_back(line.substr(4));
    }
    return args;
}

class Updater : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file(exe_, "old client");
        fs::permissions(exe_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        publish("1.6.0");
    }

    void publish(const std::string& version, std::optional<devserver::Record> info = {},
                 std::vector<devserver::ChangelogEntry> changelog = {}) {
        devserver::ClientRelease r;
        r.version = version;
        r.exe = published_;
        r.changelog = std::move(changelog);
        r.info_override = std::move(info);
        server_.set_client_release(r);
    }

    // The information as apply reads it; `sha` absent leaves the member out.
    Info info(std::optional<std::string> sha, std::optional<std::string> path = DEFAULT_EXE_PATH) {
        Info i{{"version", "1.6.0"}};
        if (sha)
            i["sha256"] = *sha;
        if (path)
            i["path"] = *path;
        return i;
    }

    Self self() {
        Self s = running();
        s.can_update = true;
        s.exe = exe_;
        return s;
    }

    int downloads() const {
        int n = 0;
        for (const auto& r : server_.requests())
            n += r.path == DEFAULT_EXE_PATH;
        return n;
    }

    // The running executable is as it was and nothing was left beside it.
    void expect_untouched() {
        EXPECT_EQ(test::read_file(exe_), "old client");
        EXPECT_FALSE(fs::exists(siblings_.new_file));
        EXPECT_FALSE(fs::exists(siblings_.old_file));
    }

    test::TempDir data_;
    test::TempDir app_;
    devserver::Server server_{devserver::Options{data_.path()}};
    fs::path exe_ = app_ / EXE_NAME;
    Siblings siblings_ = _siblings(exe_);
    // The stand-in program with 2.5 MiB appended (a program still runs with data after its
    // end), so the download arrives in several pieces.
    std::string release_ = test::read_file(BRM_FAKE_GAME) + padding(5 * 512 * 1024);
    fs::path published_ = [this] {
        const auto path = data_ / "published.bin";
        test::write_file(path, release_);
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }();
    std::string sha_ = sha256_of(release_);
};

TEST_F(Updater, CheckOffersOnlyANewerVersion) {
    struct Case {
        std::string version;
        bool offered;
    } cases[] = {{"1.5.0", false}, {"1.5", false}, {"1.4.9", false}, {"1.10.0", true}, {"2", true}};
    for (const auto& c : cases) {
        publish(c.version);
        auto got = check(server_.url() + "//");
        EXPECT_EQ(got.has_value(), c.offered) << c.version;
        if (got) {
            EXPECT_EQ((*got)["version"], c.version);
            EXPECT_EQ((*got)["sha256"], sha_);
        }
    }
    const auto req = server_.requests().back();
    EXPECT_EQ(req.path, "/api/v1/client");
    EXPECT_EQ(req.header("User-Agent"), "BrasmereClient/" + std::string(VERSION));
    EXPECT_FALSE(req.header("Authorization"));
}

TEST_F(Updater, CheckSeesNoUpdateWhenTheInformationIsMissingOrUnusable) {
    struct Case {
        const char* name;
        std::optional<devserver::Record> info;
        bool published = true;
    } cases[] = {
        {"nothing published", std::nullopt, false},
        {"no version", devserver::Record{{"sha256", "x"}}},
        {"empty version", devserver::Record{{"version", ""}}},
        {"version that is no text", devserver::Record{{"version", 7}}},
    };
    for (const auto& c : cases) {
        if (c.published) {
            publish("1.6.0", c.info);
        } else {
            server_.clear_client_release();
        }
        EXPECT_FALSE(check(server_.url())) << c.name;
    }
    publish("1.6.0");
    server_.faults().add("GET", "/api/v1/client",
                         devserver::Fault::answer_json(500, {{"detail", "x"}}));
    EXPECT_FALSE(check(server_.url())) << "status 500";
    EXPECT_FALSE(check("not a url")) << "malformed address";
    const auto url = server_.url();
    server_.stop();
    EXPECT_FALSE(check(url)) << "server unreachable";
}

TEST_F(Updater, AnAnswerThatIsNoJsonObjectIsAnError) {
    for (const char* body : {"[1, 2]", "\"1.6.0\"", "<html>"}) {
        server_.faults().add("GET", "/api/v1/client", devserver::Fault::answer(200, body));
        EXPECT_THROW(check(server_.url()), BadAnswerError) << body;
    }
    server_.faults().add("GET", "/api/v1/client", devserver::Fault::malformed());
    EXPECT_THROW(check(server_.url()), BadAnswerError) << "half an answer";
    // An answer far too large for an update information is not kept in memory.
    const std::string huge = R"({"version": "1.6.0", "x": ")" + std::string(5 << 20, 'x') + "\"}";
    server_.faults().add("GET", "/api/v1/client", devserver::Fault::answer(200, huge));
    EXPECT_THROW(check(server_.url()), BadAnswerError) << "too large";
}

TEST_F(Updater, ApplySwapsTheExecutableAndRestartsItWithTheGivenArguments) {
    const auto report = app_ / "report.txt";
    const std::vector<std::string> argv{"--report",    report.string(),      "--valheim-path",
                                        "C:\\Program", "Files\\valheim.exe", ""};
    test::LogCapture log;
    EXPECT_EQ(apply(info(sha_), server_.url() + "/", argv, exe_, true, self()), exe_);

    EXPECT_EQ(test::read_file(exe_), release_);
    EXPECT_EQ(test::read_file(siblings_.old_file), "old client");
    EXPECT_FALSE(fs::exists(siblings_.new_file));
    EXPECT_TRUE(log.contains("INFO brm.updater: actualizado a 1.6.0"));
    ASSERT_TRUE(wait_for_file(report));
    EXPECT_EQ(reported_args(report), argv);

    // The next start removes what the swap left; a second clean-up finds nothing and is fine.
    cleanup_old(exe_);
    EXPECT_FALSE(fs::exists(siblings_.old_file));
    cleanup_old(exe_);
    EXPECT_EQ(test::read_file(exe_), release_);
}

TEST_F(Updater, ApplyAcceptsTheHashInCapitalsAndReplacesLeftovers) {
    test::write_file(siblings_.old_file, "older client");
    test::write_file(siblings_.new_file, "half a download");
    apply(info(ascii_upper(sha_)), server_.url(), {}, exe_, false, self());
    EXPECT_EQ(test::read_file(exe_), release_);
    EXPECT_EQ(test::read_file(siblings_.old_file), "old client");
    EXPECT_FALSE(fs::exists(siblings_.new_file));
}

TEST_F(Updater, WithoutAPathTheDefaultDownloadIsUsed) {
    apply(info(sha_, std::nullopt), server_.url(), {}, exe_, false, self());
    EXPECT_EQ(downloads(), 1);
    EXPECT_EQ(test::read_file(exe_), release_);
    const auto req = server_.requests().back();
    EXPECT_EQ(req.header("User-Agent"), "BrasmereClient/" + std::string(VERSION));
    EXPECT_FALSE(req.header("Authorization"));
}

TEST_F(Updater, ADamagedOrUnverifiableDownloadIsRefusedAndRemoved) {
    const std::string hash_message =
        "La actualización llegó dañada (no coincide el hash). Probá de nuevo.";
    struct Case {
        const char* name;
        Info info;
    } cases[] = {
        {"no sha256", info(std::nullopt)},
        {"empty sha256", info("")},
        {"other sha256", info(sha256_of("something else"))},
        {"sha256 that is no text", Info{{"version", "1.6.0"}, {"sha256", 12}}},
    };
    for (const auto& c : cases) {
        server_.clear_requests();
        try {
            apply(c.info, server_.url(), {}, exe_, false, self());
            ADD_FAILURE() << c.name << ": no error";
        } catch (const api::ApiError& e) {
            EXPECT_EQ(std::string(e.what()), hash_message) << c.name;
        }
        EXPECT_EQ(downloads(), 1) << c.name << ": the download happens before the check";
        expect_untouched();
    }
    // Bytes flipped on the way.
    server_.faults().add("GET", DEFAULT_EXE_PATH, devserver::Fault::corrupted());
    EXPECT_THROW(apply(info(sha_), server_.url(), {}, exe_, false, self()), api::ApiError);
    expect_untouched();
}

TEST_F(Updater, AFailedDownloadIsReportedAndRemoved) {
    const std::string prefix = "No se pudo descargar la actualización: ";
    struct Case {
        const char* name;
        std::optional<devserver::Fault> fault;
        Info info;
    } cases[] = {
        {"not found", std::nullopt,
         Info{{"version", "1.6.0"}, {"sha256", sha_}, {"path", "/nada.exe"}}},
        {"server error", devserver::Fault::answer_json(503, {{"detail", "en mantenimiento"}}),
         info(sha_)},
        {"cut midway", devserver::Fault::cut(4096), info(sha_)},
        {"a path that leaves the server", std::nullopt,
         Info{{"version", "1.6.0"},
              {"sha256", sha_},
              {"path", "@127.0.0.2/descargar/brasmereclient.exe"}}},
        {"a path with a line break", std::nullopt,
         Info{{"version", "1.6.0"},
              {"sha256", sha_},
              {"path", "/descargar/brasmereclient.exe\r\nX-Otro: 1"}}},
    };
    for (const auto& c : cases) {
        server_.faults().clear();
        if (c.fault)
            server_.faults().add("GET", DEFAULT_EXE_PATH, *c.fault);
        try {
            apply(c.info, server_.url(), {}, exe_, false, self());
            ADD_FAILURE() << c.name << ": no error";
        } catch (const api::ApiError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << c.name << ": " << e.what();
            EXPECT_GT(std::string(e.what()).size(), prefix.size()) << c.name;
        }
        expect_untouched();
    }
    const auto url = server_.url();
    server_.stop();
    EXPECT_THROW(apply(info(sha_), url, {}, exe_, false, self()), api::ApiError);
    expect_untouched();
}

// Servers keep large files on another host: a redirect there is followed like any download's,
// the hash still decides, and nothing that could identify the player goes along.
TEST_F(Updater, ARedirectToAnotherHostIsFollowedAndItsBytesStillChecked) {
    test::TempDir other_data;
    devserver::Server other{devserver::Options{other_data.path()}};
    devserver::ClientRelease r;
    r.version = "1.6.0";
    r.exe = published_;
    other.set_client_release(r);
    // "localhost" is another host name than the server's 127.0.0.1 (not only another port).
    const auto elsewhere = "http://localhost:" + std::to_string(other.port()) + DEFAULT_EXE_PATH;

    // Damaged bytes from the other host are refused like damaged bytes from the server.
    other.faults().add("GET", DEFAULT_EXE_PATH, devserver::Fault::corrupted());
    server_.faults().add("GET", DEFAULT_EXE_PATH, devserver::Fault::redirect(elsewhere));
    try {
        apply(info(sha_), server_.url(), {}, exe_, false, self());
        ADD_FAILURE() << "no error";
    } catch (const api::ApiError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "La actualización llegó dañada (no coincide el hash). Probá de nuevo.");
    }
    expect_untouched();

    server_.faults().add("GET", DEFAULT_EXE_PATH, devserver::Fault::redirect(elsewhere, 307));
    apply(info(sha_), server_.url(), {}, exe_, false, self());
    EXPECT_EQ(test::read_file(exe_), release_);
    ASSERT_EQ(other.requests().size(), 2u);
    for (const auto& seen : other.requests()) {
        EXPECT_FALSE(seen.header("Authorization"));
        EXPECT_EQ(seen.header("User-Agent"), "BrasmereClient/" + std::string(VERSION));
    }
}

TEST_F(Updater, AFailedLastRenameIsRolledBack) {
    Self s = self();
    s.rename = [this](const fs::path& from, const fs::path& to, std::error_code& ec) {
        if (from == siblings_.new_file) {
            ec = std::make_error_code(std::errc::permission_denied);
            return;
        }
        fs::rename(from, to, ec);
    };
    EXPECT_THROW(apply(info(sha_), server_.url(), {}, exe_, false, s), FsError);
    EXPECT_EQ(test::read_file(exe_), "old client");
    EXPECT_FALSE(fs::exists(siblings_.old_file));
}

TEST_F(Updater, AnOldFileThatCannotBeRemovedEndsTheUpdateBeforeTheSwap) {
    // A folder in the old file's place cannot be removed as a file.
    fs::create_directories(siblings_.old_file / "busy");
    EXPECT_THROW(apply(info(sha_), server_.url(), {}, exe_, false, self()), FsError);
    EXPECT_EQ(test::read_file(exe_), "old client");
    // cleanup_old ignores it; once it can be removed, a later start does so.
    cleanup_old(exe_);
    EXPECT_TRUE(fs::exists(siblings_.old_file));
    fs::remove(siblings_.old_file / "busy");
    cleanup_old(exe_);
    EXPECT_FALSE(fs::exists(siblings_.old_file));
}

TEST_F(Updater, CleanupWithoutAnExecutableOnlyActsWhenTheRunMayUpdateItself) {
    test::write_file(siblings_.old_file, "x");
    test::write_file(siblings_.new_file, "x");
    Self s = self();
    s.can_update = false;
    cleanup_old(std::nullopt, s);
    EXPECT_TRUE(fs::exists(siblings_.old_file));
    cleanup_old(std::nullopt, self());
    EXPECT_FALSE(fs::exists(siblings_.old_file));
    EXPECT_FALSE(fs::exists(siblings_.new_file));
}

TEST(Running, OnlyTheDistributedBuildMayReplaceItself) {
#ifdef BRM_DISTRIBUTED
    EXPECT_TRUE(can_self_update());
#else
    EXPECT_FALSE(can_self_update());
#endif
    EXPECT_EQ(running().exe.stem(), "update_tests");  // "update_tests.exe" on Windows
}

// The update flow under run_sync, with scripted dialogs.
class UpdateFlow : public Updater {
protected:
    std::string run(std::vector<std::string> argv = {}, std::optional<std::string> reason = {},
                    Self s = {}) {
        if (!s.rename)
            s = self();
        return flows::run_sync(
            flow_update(server_.url() + "/", ui_, std::move(argv), true, std::move(reason), s));
    }
    flows::ScriptedUi ui_;
    test::LogCapture log_;
};

TEST_F(UpdateFlow, ARunThatCannotReplaceItselfAsksNothing) {
    Self s = self();
    s.can_update = false;
    EXPECT_EQ(run({}, {}, s), NONE);
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_TRUE(ui_.calls().empty());
}

TEST_F(UpdateFlow, NoNewerVersionMeansNoDialog) {
    publish("1.5");
    EXPECT_EQ(run(), NONE);
    EXPECT_TRUE(ui_.calls().empty());
    EXPECT_EQ(test::read_file(exe_), "old client");
}

TEST_F(UpdateFlow, AClosedOfferIsAPostponement) {
    publish("1.7.0", std::nullopt, {{"1.6.0", {"Arreglos"}}, {"1.7.0", {"Más rápido"}}});
    ui_.answer("Actualización del cliente", std::nullopt);
    EXPECT_EQ(run({}, std::string("Hace falta la 1.7.0.")), LATER);
    EXPECT_EQ(offered_version(), "1.7.0");
    ASSERT_EQ(ui_.calls().size(), 1u);
    const auto call = ui_.calls()[0];
    EXPECT_EQ(call.kind, "choose");
    EXPECT_EQ(call.message,
              update_message(*check(server_.url()), VERSION, std::string("Hace falta la 1.7.0.")));
    ASSERT_EQ(call.options.size(), 2u);
    EXPECT_EQ(call.options[0].value, "later");
    EXPECT_EQ(call.options[0].label, "Recordarme luego");
    EXPECT_EQ(call.options[1].value, "update");
    EXPECT_EQ(call.options[1].label, "Aceptar");
    EXPECT_EQ(call.default_value, "update");
    EXPECT_EQ(call.accent, "update");
    EXPECT_TRUE(log_.contains("INFO brm.updater: actualización a 1.7.0 pospuesta por el usuario"));
    EXPECT_EQ(downloads(), 0);
}

TEST_F(UpdateFlow, PostponingByTheButtonToo) {
    ui_.answer("Actualización del cliente", std::string("later"));
    EXPECT_EQ(run(), LATER);
    EXPECT_EQ(test::read_file(exe_), "old client");
}

TEST_F(UpdateFlow, AnAcceptedUpdateIsInstalledAndRestarted) {
    const auto report = app_ / "report.txt";
    ui_.answer("Actualización del cliente", std::string("update"));
    EXPECT_EQ(run({"--report", report.string()}), UPDATED);
    EXPECT_EQ(test::read_file(exe_), release_);
    ASSERT_TRUE(wait_for_file(report));
    EXPECT_EQ(reported_args(report), (std::vector<std::string>{"--report", report.string()}));
    EXPECT_EQ(ui_.titles(), std::vector<std::string>{"Actualización del cliente"});
}

TEST_F(UpdateFlow, AFailedInstallationIsShownAndLeavesTheClientRunning) {
    publish("1.6.0", devserver::Record{{"version", "1.6.0"}});  // no sha256
    ui_.answer("Actualización del cliente", std::string("update"));
    EXPECT_EQ(run(), FAILED);
    expect_untouched();
    ASSERT_EQ(ui_.calls().size(), 2u);
    const auto shown = ui_.calls()[1];
    EXPECT_EQ(shown.kind, "error");
    EXPECT_EQ(shown.title, "No se pudo actualizar");
    EXPECT_EQ(shown.message,
              "No se pudo instalar la versión 1.6.0 (La actualización llegó dañada (no coincide "
              "el hash). Probá de nuevo.).\n\nSigue abierta la " +
                  std::string(VERSION) +
                  ", pero sin subir ni bajar partidas. Bajá el instalador de\n" + server_.url() +
                  "/descargar");
    EXPECT_TRUE(log_.contains("ERROR brm.updater: falló la actualización a 1.6.0\nApiError: "));
}

TEST_F(UpdateFlow, ARestartThatFailsAfterTheSwapKeepsTheNewVersion) {
    // The executable's permissions carry over to the download: without execute permission the
    // restart cannot start it.
    fs::permissions(exe_, fs::perms::owner_read | fs::perms::owner_write);
    ui_.answer("Actualización del cliente", std::string("update"));
    EXPECT_EQ(run(), FAILED);
    EXPECT_EQ(test::read_file(exe_), release_);
    EXPECT_EQ(ui_.calls().back().title, "No se pudo actualizar");
    EXPECT_TRUE(log_.contains("falló la actualización a 1.6.0\nFsError: No se pudo iniciar"));
}

TEST_F(UpdateFlow, AnErrorOfAnotherKindDuringTheInstallationEndsTheFlow) {
    Self s = self();
    s.rename = [](const fs::path&, const fs::path&, std::error_code&) {
        throw std::logic_error("fallo inesperado");
    };
    ui_.answer("Actualización del cliente", std::string("update"));
    EXPECT_THROW(run({}, {}, s), std::logic_error);
    EXPECT_EQ(ui_.titles(), std::vector<std::string>{"Actualización del cliente"});
    EXPECT_FALSE(log_.contains("falló la actualización"));
}

TEST_F(UpdateFlow, AnUnreadableInformationEndsTheFlow) {
    server_.faults().add("GET", "/api/v1/client", devserver::Fault::answer(200, "[]"));
    EXPECT_THROW(run(), BadAnswerError);
    EXPECT_TRUE(ui_.calls().empty());
}

TEST_F(UpdateFlow, AnInformationNestedTooDeepIsReadWithoutItsDeepParts) {
    // Kept whole, a value this deep would exhaust the stack when it is copied or printed.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    server_.faults().add(
        "GET", "/api/v1/client",
        devserver::Fault::answer(200, R"({"version": "1.6.0", "extra": )" + deep +
                                          R"(, "changelog": [{"version": "1.6.0", "changes": )"
                                          R"(["Arreglos", )" +
                                          deep + "]}]}"));
    ui_.answer("Actualización del cliente", std::string("later"));
    EXPECT_EQ(run(), LATER);
    ASSERT_EQ(ui_.calls().size(), 1u);
    EXPECT_NE(ui_.calls()[0].message.find("Cambios:\n  1.6.0\n   • Arreglos\n"), std::string::npos)
        << ui_.calls()[0].message;
}

TEST_F(UpdateFlow, UnderTheRunnerItWorksOnWorkersAndAsksOnTheUiThread) {
    flows::ManualScheduler scheduler;
    std::vector<std::string> statuses;
    flows::Runner runner(scheduler, [&](const std::string& t) { statuses.push_back(t); });
    const auto report = app_ / "report.txt";
    ui_.answer("Actualización del cliente", std::string("update"));
    std::optional<std::string> outcome;
    ASSERT_TRUE(runner.start(
        flow_update(server_.url(), ui_, {"--report", report.string()}, true, std::nullopt, self()),
        [&](std::optional<std::string> r, std::exception_ptr) { outcome = r; }));
    ASSERT_TRUE(scheduler.run_until([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome, UPDATED);
    EXPECT_EQ(statuses, (std::vector<std::string>{"Buscando actualizaciones…",
                                                  "Actualizando a la versión 1.6.0…", ""}));
    EXPECT_EQ(ui_.calls().at(0).thread, std::this_thread::get_id());
    EXPECT_TRUE(wait_for_file(report));
}

}  // namespace
}  // namespace brm::updater
