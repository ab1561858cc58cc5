// flow_upload against the reference server: precheck, warnings, conflicts and the sync state.

#include <gtest/gtest.h>

#include "flow_env.h"
#include "sync/cleanup.h"
#include "sync/flows.h"
#include "sync/runner.h"

namespace brm::flows {
namespace {

using test::Files;
using Json = nlohmann::json;

const Files V1 = {{"db", "version one"}, {"sub/fwl", "meta"}};
const Files MINE = {{"db", "played here"}, {"sub/fwl", "meta"}};
const char* const PRECHECK = "/api/v1/worlds/*/precheck";
const char* const UPLOAD = "/api/v1/worlds/*/upload";

Json warnings_of(std::initializer_list<const char*> messages) {
    Json list = Json::array();
    for (const char* m : messages)
        list.push_back({{"message", m}});
    return list;
}

class UploadTest : public ::testing::Test {
protected:
    test::FlowEnv env;
    std::int64_t id = env.add_world("Midgard", V1);

    std::string upload(bool quiet = false) {
        return run_sync(flow_upload(env.ctx(), env.listed(id), quiet));
    }
    // The precheck answers "not identical" with these warnings.
    void precheck_warns(Json warnings) {
        env.server.faults().add(
            "POST", PRECHECK,
            devserver::Fault::answer_json(200, {{"identical", false},
                                                {"latest", env.listed(id)["latest"]},
                                                {"warnings", std::move(warnings)}}));
    }
    void upload_conflicts(Json warnings, int times = 1) {
        auto f = devserver::Fault::answer_json(
            409, {{"detail", {{"warnings", std::move(warnings)}, {"latest", nullptr}}}});
        f.times = times;
        env.server.faults().add("POST", UPLOAD, f);
    }
    std::vector<devserver::RecordedRequest> uploads() { return env.requests_to("/upload", "POST"); }
    static std::string field(const devserver::RecordedRequest& r, const std::string& name) {
        for (const auto& p : r.parts)
            if (p.name == name)
                return p.value;
        return "<absent>";
    }
    void based_on_latest() {
        env.state.set(id, "Midgard", env.listed(id)["latest"]["stamp"],
                      env.listed(id)["latest"]["content_sha256"]);
    }
};

TEST(WarningsText, BulletsJoinedByBlankLinesThenTheQuestion) {
    struct Case {
        Json warnings;
        const char* text;
    };
    const Case cases[] = {
        {Json::array(), "\n\n¿Confirmás la subida?"},
        {warnings_of({"Uno."}), "• Uno.\n\n¿Confirmás la subida?"},
        {warnings_of({"Uno.", "Dos."}), "• Uno.\n\n• Dos.\n\n¿Confirmás la subida?"},
    };
    for (const auto& c : cases) {
        std::vector<api::Warning> list(c.warnings.begin(), c.warnings.end());
        EXPECT_EQ(_warnings_text(list), c.text);
    }
}

TEST_F(UploadTest, UploadsChangesAndRecordsTheNewVersion) {
    env.write_world("Midgard", MINE);
    based_on_latest();
    test::LogCapture log;

    EXPECT_EQ(upload(), "uploaded");

    auto latest = env.listed(id)["latest"];
    EXPECT_NE(latest["stamp"], "20240501_181500");
    auto entry = env.state.get(id);
    EXPECT_EQ(entry->stamp, latest["stamp"]);
    EXPECT_EQ(entry->content_sha256, local::inspect(env.cfg, "Midgard")->content_sha256);
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(field(uploads()[0], "base_stamp"), "20240501_181500");
    EXPECT_EQ(field(uploads()[0], "force"), "false");
    EXPECT_TRUE(
        log.contains("subido Midgard -> " + latest["stamp"].get<std::string>() + " (stored)"));
    EXPECT_TRUE(env.leftovers().empty()) << "the snapshot folder is removed";
    EXPECT_TRUE(env.ui.calls().empty());
}

TEST_F(UploadTest, MissingWorldShowsTheErrorAndSendsNothing) {
    for (bool quiet : {false, true}) {
        test::FlowEnv fresh;
        auto wid = fresh.add_world("Midgard", V1);
        fresh.server.clear_requests();
        EXPECT_EQ(run_sync(flow_upload(fresh.ctx(), fresh.listed(wid), quiet)), "missing");
        auto calls = fresh.ui.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, "error");
        EXPECT_EQ(calls[0].title, "No encuentro el mundo");
        EXPECT_EQ(calls[0].message,
                  "No hay una carpeta «Midgard» (ni Midgard.db y Midgard.fwl) en\n" +
                      fresh.worlds().string() +
                      "\n\nSi el mundo está en la nube de Steam, pasalo a local desde Valheim.");
        EXPECT_TRUE(fresh.server.requests().empty());
    }
}

TEST_F(UploadTest, IdenticalContentRecordsLatestAndSaysSoUnlessQuiet) {
    env.write_world("Midgard", V1);
    EXPECT_EQ(upload(/*quiet=*/true), "identical");
    EXPECT_TRUE(env.ui.calls().empty());
    EXPECT_EQ(env.state.get(id)->stamp, "20240501_181500");
    EXPECT_EQ(env.state.get(id)->content_sha256, env.listed(id)["latest"]["content_sha256"]);
    EXPECT_TRUE(uploads().empty());
    EXPECT_TRUE(env.leftovers().empty());

    EXPECT_EQ(upload(), "identical");
    auto calls = env.ui.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "info");
    EXPECT_EQ(calls[0].title, "Nada para subir");
    EXPECT_EQ(calls[0].message,
              "«Midgard» ya es igual a la última versión del servidor (20240501_181500).");
}

TEST_F(UploadTest, TheIdenticalVersionIsRecordedBeforeTheDialogShows) {
    // A dialog set that notes what the sync state held while its message was on screen.
    struct Peeking : ScriptedUi {
        config::State* state = nullptr;
        std::int64_t id = 0;
        std::optional<config::StateEntry> seen;
        void info(const std::string& title, const std::string& message) override {
            seen = state->get(id);
            ScriptedUi::info(title, message);
        }
    } ui;
    ui.state = &env.state;
    ui.id = id;
    env.write_world("Midgard", V1);
    Ctx ctx{env.cfg, env.state, env.api, ui};
    EXPECT_EQ(run_sync(flow_upload(ctx, env.listed(id))), "identical");
    ASSERT_TRUE(ui.seen.has_value());
    EXPECT_EQ(ui.seen->stamp, "20240501_181500");
}

TEST_F(UploadTest, WithoutEntryNoBaseStampIsSent) {
    env.write_world("Midgard", MINE);
    precheck_warns(Json::array());
    env.ui.answer("Antes de subir Midgard", false);  // the server finds no base: a conflict
    EXPECT_EQ(upload(), "cancelled");
    auto pre = env.requests_to("/precheck");
    ASSERT_EQ(pre.size(), 1u);
    EXPECT_TRUE(pre[0].json->at("base_stamp").is_null());
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(field(uploads()[0], "base_stamp"), "");
}

TEST_F(UploadTest, DeclinedWarningsCancelWithoutUploading) {
    env.write_world("Midgard", MINE);
    based_on_latest();
    auto before = env.state.get(id);
    precheck_warns(warnings_of({"Uno.", "Dos."}));
    env.ui.answer("Antes de subir Midgard", false);

    EXPECT_EQ(upload(), "cancelled");

    auto calls = env.ui.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "confirm");
    EXPECT_EQ(calls[0].message, "• Uno.\n\n• Dos.\n\n¿Confirmás la subida?");
    EXPECT_EQ(calls[0].options[0].label, "Subir igual");
    EXPECT_EQ(calls[0].options[1].label, "No subir");
    EXPECT_TRUE(uploads().empty());
    EXPECT_EQ(env.state.get(id), before);
    EXPECT_TRUE(env.leftovers().empty());
}

TEST_F(UploadTest, AcceptedWarningsForceTheUpload) {
    env.write_world("Midgard", MINE);
    precheck_warns(warnings_of({"Uno."}));
    env.ui.answer("Antes de subir Midgard", true);
    EXPECT_EQ(upload(), "uploaded");
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(field(uploads()[0], "force"), "true");
}

TEST_F(UploadTest, ConflictDeclinedSendsOneUpload) {
    env.write_world("Midgard", MINE);
    based_on_latest();
    auto before = env.state.get(id);
    upload_conflicts(Json::array());
    env.ui.answer("Antes de subir Midgard", false);

    EXPECT_EQ(upload(), "cancelled");

    auto calls = env.ui.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message,
              "Mientras preparabas la subida cambió el servidor.\n\n\n\n¿Confirmás la subida?");
    EXPECT_EQ(uploads().size(), 1u);
    EXPECT_EQ(env.state.get(id), before);
    EXPECT_TRUE(env.leftovers().empty());
}

TEST_F(UploadTest, ConflictAcceptedRetriesForcedWithTheSameBase) {
    env.write_world("Midgard", MINE);
    based_on_latest();
    upload_conflicts(warnings_of({"Alguien subió otra."}));
    env.ui.answer("Antes de subir Midgard", true);

    EXPECT_EQ(upload(), "uploaded");

    EXPECT_EQ(env.ui.calls().at(0).message,
              "Mientras preparabas la subida cambió el servidor.\n\n• Alguien subió otra.\n\n"
              "¿Confirmás la subida?");
    auto sent = uploads();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(field(sent[0], "force"), "false");
    EXPECT_EQ(field(sent[1], "force"), "true");
    EXPECT_EQ(field(sent[1], "base_stamp"), "20240501_181500");
    EXPECT_EQ(env.state.get(id)->stamp, env.listed(id)["latest"]["stamp"]);
}

TEST_F(UploadTest, ASecondConflictEndsTheFlow) {
    env.write_world("Midgard", MINE);
    upload_conflicts(warnings_of({"Uno.", "Dos."}), 2);
    env.ui.answer("Antes de subir Midgard", true);
    try {
        upload();
        FAIL() << "the second conflict must end the flow";
    } catch (const api::UploadConflict& e) {
        EXPECT_STREQ(e.what(), "Uno.; Dos.");
    }
    EXPECT_EQ(uploads().size(), 2u);
    EXPECT_FALSE(env.state.get(id).has_value());
    EXPECT_TRUE(env.leftovers().empty());
}

TEST_F(UploadTest, AnUnstoredUploadStillRecordsTheVersion) {
    env.write_world("Midgard", V1);  // the server already has it...
    precheck_warns(Json::array());   // ...but the precheck did not say so
    test::LogCapture log;
    EXPECT_EQ(upload(), "identical");
    EXPECT_EQ(env.state.get(id)->stamp, "20240501_181500");
    EXPECT_TRUE(log.contains("subido Midgard -> 20240501_181500 ("));
    EXPECT_FALSE(log.contains("(stored)"));
}

TEST_F(UploadTest, AnAbandonedUploadLeavesNoSnapshot) {
    env.write_world("Midgard", MINE);
    {
        auto flow = flow_upload(env.ctx(), env.listed(id));
        auto packing = flow.core().resume({});
        ASSERT_TRUE(packing && std::holds_alternative<Work>(*packing));
        auto precheck = flow.core().resume(Outcome::resume(std::get<Work>(*packing).fn()));
        ASSERT_TRUE(precheck && std::holds_alternative<Work>(*precheck));
        EXPECT_EQ(env.leftovers().size(), 1u) << "the snapshot exists";
    }  // abandoned before the precheck ran
    wait_for_removals();  // the folder goes on a thread of its own
    EXPECT_TRUE(env.leftovers().empty());
}

TEST_F(UploadTest, AFailedPrecheckEndsTheFlowAndRemovesTheSnapshot) {
    env.write_world("Midgard", MINE);
    env.server.faults().add("POST", PRECHECK, devserver::Fault::answer(500, "roto", "text/plain"));
    EXPECT_THROW(upload(), api::ApiError);
    EXPECT_TRUE(uploads().empty());
    EXPECT_FALSE(env.state.get(id).has_value());
    EXPECT_TRUE(env.leftovers().empty());
}

}  // namespace
}  // namespace brm::flows
