// Previews of a replacement against the reference server and real world folders, and the
// "Ver cambios…" button of the play session's questions.

#include <gtest/gtest.h>

#include "flow_env.h"
#include "store/backups.h"
#include "sync/flows.h"
#include "sync/preview.h"
#include "sync/runner.h"

namespace brm::flows {
namespace {

using test::Files;

const Files V1 = {{"db", "version one"}, {"sub/fwl", "meta"}};
const Files MINE = {{"db", "played here, longer"}, {"sub/fwl", "meta"}, {"notes", "n"}};

std::string described(const local::ContentDiff& d) {
    std::string out;
    for (const auto& c : d.changes)
        out += c.kind + " " + c.name + "; ";
    return out + std::to_string(d.unchanged) + " same";
}

class PreviewTest : public ::testing::Test {
protected:
    test::FlowEnv env;
    api::Record latest(std::int64_t id) { return env.listed(id)["latest"]; }
};

TEST_F(PreviewTest, ServerVersionAgainstTheCopyHereChangesNothing) {
    auto id = env.add_world("Midgard", V1);
    env.add_version(id, {{"db", "two"}, {"sub/fwl", "meta"}}, "20240502_090000", "Bruno");
    env.write_world("Midgard", MINE);

    const Preview p = preview_version(env.cfg, env.api, env.listed(id), latest(id), "restore");
    EXPECT_EQ(p.name, "Midgard");
    EXPECT_EQ(p.there, "Servidor: 02/05/2024 09:00:00, subida por Bruno");
    EXPECT_EQ(p.here,
              "Tu copia: guardada el " + local::inspect(env.cfg, "Midgard")->modified_label());
    EXPECT_EQ(described(p.diff), "changed db; removed notes; 1 same");
    EXPECT_EQ(p.diff.size_before, 24u);
    EXPECT_EQ(p.diff.size_after, 7u);

    // Only looked: the world, the backups and the sync state are as they were.
    EXPECT_EQ(test::read_file(env.worlds() / "Midgard" / "db"), "played here, longer");
    EXPECT_TRUE(local::list_backups(env.cfg, "Midgard").empty());
    EXPECT_FALSE(env.state.get(id).has_value());
    EXPECT_EQ(env.leftovers().size(), 1u) << "the checked archive is kept for the confirm";
    auto sent = env.requests_to("/archive");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("purpose"), "restore");

    // Nothing on this PC yet: every file is new.
    std::filesystem::remove_all(env.worlds() / "Midgard");
    const Preview fresh = preview_version(env.cfg, env.api, env.listed(id), latest(id));
    EXPECT_EQ(fresh.here, "Tu copia: no hay ninguna en esta PC");
    EXPECT_EQ(described(fresh.diff), "added db; added sub/fwl; 0 same");
}

TEST_F(PreviewTest, DamagedOrUnreachableArchiveIsAnApiErrorAndLeavesNothing) {
    auto id = env.add_world("Midgard", V1);
    env.server.faults().add("GET", "/api/v1/worlds/*/versions/*/archive",
                            devserver::Fault::corrupted());
    try {
        preview_version(env.cfg, env.api, env.listed(id), latest(id));
        FAIL() << "a damaged archive gives no preview";
    } catch (const api::ApiError& e) {
        EXPECT_STREQ(e.what(),
                     "La versión de «Midgard» llegó dañada (no coincide el hash): no "
                     "se puede mostrar qué cambia. No se tocó tu mundo.");
    }
    EXPECT_TRUE(env.leftovers().empty());

    auto world = env.listed(id);
    world["name"] = "../fuera";
    EXPECT_THROW(preview_version(env.cfg, env.api, world, latest(id)), FsError);
}

TEST_F(PreviewTest, BackupAgainstTheCopyHere) {
    env.write_world("Midgard", V1);
    env.touch_world("Midgard", 1714590000);
    const auto label = local::backup(env.cfg, "Midgard");
    ASSERT_TRUE(label);
    env.write_world("Midgard", MINE);
    const auto saved = local::list_backups(env.cfg, "Midgard").at(0);

    const Preview p = preview_backup(env.cfg, "Midgard", saved);
    EXPECT_EQ(p.there, "Backup de esta PC: " + local::fmt_stamp(*label));
    EXPECT_EQ(described(p.diff), "changed db; removed notes; 1 same");
    EXPECT_EQ(test::read_file(env.worlds() / "Midgard" / "db"), "played here, longer");
}

// A play-session question that may replace the world carries the button, and pressing it
// shows that world's latest version while the question waits for its answer.
TEST_F(PreviewTest, PlayQuestionsOfferTheChanges) {
    auto id = env.add_world("Cambiado", V1);
    env.write_world("Cambiado", V1);
    env.state.set(id, "Cambiado", "20240501_181500", latest(id)["content_sha256"]);
    env.write_world("Cambiado", MINE);
    std::vector<std::string> shown;
    Ctx c = env.ctx();
    c.show_changes = [&](const api::World& world, const api::Version& version) {
        shown.push_back(world.name() + " " + version.stamp());
    };
    env.ui.open_side = true;
    env.ui.answer("Cambiado", std::optional<std::string>("skip"));
    run_sync(_sync_before_play(c, world_status(c, env.listed(id))));

    const auto calls = env.ui.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].side, std::optional<std::string>("Ver cambios…"));
    EXPECT_EQ(calls[0].options.size(), 3u) << "the button is no answer";
    EXPECT_EQ(shown, (std::vector<std::string>{"Cambiado 20240501_181500"}));
    EXPECT_EQ(test::read_file(env.worlds() / "Cambiado" / "db"), "played here, longer");

    // Without a preview view the same question comes without the button.
    run_sync(_sync_before_play(env.ctx(), world_status(env.ctx(), env.listed(id))));
    EXPECT_FALSE(env.ui.calls().back().side.has_value());
}

}  // namespace
}  // namespace brm::flows
