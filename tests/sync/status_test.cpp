// World classification against the reference server's records and real world folders, and the
// adoption of copies found identical to the server.

#include <gtest/gtest.h>

#include "flow_env.h"
#include "sync/status.h"

namespace brm::flows {
namespace {

using test::Files;
using test::FlowEnv;

const Files V1 = {{"db", "version one"}, {"sub/fwl", "meta"}};
const Files V2 = {{"db", "version two"}, {"sub/fwl", "meta"}};
const Files MINE = {{"db", "played here"}, {"sub/fwl", "meta"}};

enum class Local { none, v1, v2, mine };
enum class Entry { none, v1_at_latest, v1_at_old, mine_at_latest, mine_at_old, v2_at_latest };

struct Case {
    const char* what;
    bool server_has_v2;  // else: no version at all
    Local local;
    Entry entry;
    StatusCode code;
};

// Latest is V2 (stamp 20240502_090000); "old" is V1's stamp 20240501_181500.
const Case CASES[] = {
    {"no version, no copy, entry", false, Local::none, Entry::v1_at_old, StatusCode::server_empty},
    {"no version, a copy", false, Local::mine, Entry::none, StatusCode::server_empty_local},
    {"no version, a copy, entry", false, Local::v1, Entry::v1_at_old,
     StatusCode::server_empty_local},
    {"version, no copy, entry", true, Local::none, Entry::v2_at_latest, StatusCode::missing},
    {"copy equals latest, no entry", true, Local::v2, Entry::none, StatusCode::synced},
    {"copy equals latest and entry", true, Local::v2, Entry::v2_at_latest, StatusCode::synced},
    {"copy equals latest, entry of another", true, Local::v2, Entry::mine_at_old,
     StatusCode::synced},
    {"copy equals entry, older stamp", true, Local::v1, Entry::v1_at_old, StatusCode::server_newer},
    {"copy equals entry at latest stamp", true, Local::v1, Entry::v1_at_latest,
     StatusCode::server_newer},
    {"copy equals neither, entry at latest", true, Local::mine, Entry::v1_at_latest,
     StatusCode::local_changes},
    {"copy equals neither, entry older", true, Local::mine, Entry::v1_at_old, StatusCode::conflict},
    {"copy differs, no entry", true, Local::mine, Entry::none, StatusCode::untracked},
};

class StatusTest : public ::testing::Test {
protected:
    FlowEnv env;

    std::string sha_of(const Files& files) {
        env.write_world("probe", files);
        auto w = local::inspect(env.cfg, "probe");
        std::filesystem::remove_all(env.worlds() / "probe");
        return w->content_sha256;
    }
};

TEST_F(StatusTest, ClassifiesEveryCombination) {
    const auto sha_v1 = sha_of(V1), sha_mine = sha_of(MINE), sha_v2 = sha_of(V2);
    int n = 0;
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.what);
        const std::string name = "Mundo" + std::to_string(++n);
        auto id = env.add_world(name);
        if (c.server_has_v2) {
            env.add_version(id, V1, "20240501_181500");
            env.add_version(id, V2, "20240502_090000");
        }
        if (c.local != Local::none)
            env.write_world(name, c.local == Local::v1 ? V1 : c.local == Local::v2 ? V2 : MINE);
        switch (c.entry) {
            case Entry::none: break;
            case Entry::v1_at_latest: env.state.set(id, name, "20240502_090000", sha_v1); break;
            case Entry::v1_at_old: env.state.set(id, name, "20240501_181500", sha_v1); break;
            case Entry::mine_at_latest: env.state.set(id, name, "20240502_090000", sha_mine); break;
            case Entry::mine_at_old: env.state.set(id, name, "20240501_181500", sha_mine); break;
            case Entry::v2_at_latest: env.state.set(id, name, "20240502_090000", sha_v2); break;
        }
        auto before = env.state.get(id);
        auto s = world_status(env.ctx(), env.listed(id));
        EXPECT_EQ(s.code, c.code);
        EXPECT_EQ(s.local.has_value(), c.local != Local::none);
        EXPECT_EQ(s.state, before);
        EXPECT_EQ(env.state.get(id), before) << "world_status must not write";
        EXPECT_TRUE(STATUS_LABELS.contains(s.code));
    }
}

TEST_F(StatusTest, LegacyCopyEqualToLatestIsSynced) {
    auto id = env.add_world("Viejo", {{"world.db", "DB"}, {"world.fwl", "FWL"}});
    env.write_legacy("Viejo", "DB", "FWL");
    EXPECT_EQ(world_status(env.ctx(), env.listed(id)).code, StatusCode::synced);
}

TEST_F(StatusTest, ARepeatedClassificationOpensNoUnchangedFile) {
    std::vector<api::World> worlds;
    for (const char* n : {"Uno", "Dos", "Tres"}) {
        worlds.push_back(env.listed(env.add_world(n, V1)));
        env.write_world(n, MINE);
    }
    compute_all(env.ctx(), worlds);
    const auto opened = local::hashed_file_count();
    compute_all(env.ctx(), worlds);
    EXPECT_EQ(local::hashed_file_count(), opened) << "the periodic refresh must use the cache";
}

TEST_F(StatusTest, ARefusedWorldNameHasItsOwnStatusAndTheOthersGoOn) {
    auto bad = env.add_world("Mal:nombre", V1);
    auto good = env.add_world("Bueno", V1);
    env.write_world("Bueno", V1);
    auto statuses = compute_all(env.ctx(), {env.listed(bad), env.listed(good)});
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].code, StatusCode::bad_name);
    EXPECT_FALSE(statuses[0].local);
    EXPECT_EQ(statuses[1].code, StatusCode::synced);
    EXPECT_FALSE(env.state.get(bad));
    EXPECT_EQ(STATUS_LABELS.at(StatusCode::bad_name).tag, "bad");
}

TEST(StatusLabels, BothEmptyCodesShareOneLabel) {
    EXPECT_EQ(STATUS_LABELS.at(StatusCode::server_empty).label,
              STATUS_LABELS.at(StatusCode::server_empty_local).label);
    EXPECT_EQ(STATUS_LABELS.at(StatusCode::synced).label, "✔ Al día");
    EXPECT_EQ(STATUS_LABELS.at(StatusCode::conflict).tag, "bad");
    EXPECT_EQ(STATUS_LABELS.size(), 9u);
}

class AdoptionTest : public StatusTest {
protected:
    test::ReplaceCounter writes{env.app, "state.json"};
};

TEST_F(AdoptionTest, AdoptsIdenticalCopiesOnceEachAndReportsTheOldEntries) {
    auto fresh = env.add_world("Nuevo", V1);      // no entry: adopted
    auto renamed = env.add_world("midgard", V1);  // entry under "Midgard": name rewritten
    auto stale = env.add_world("Atrasado", V1);   // entry of an older stamp: stamp rewritten
    auto steady = env.add_world("Quieto", V1);    // entry up to date: untouched
    auto other = env.add_world("Otro", V1);       // untracked: never adopted
    for (const char* n : {"Nuevo", "midgard", "Atrasado", "Quieto"})
        env.write_world(n, V1);
    env.write_world("Otro", MINE);
    const auto sha = sha_of(V1);
    env.state.set(renamed, "Midgard", "20240501_181500", sha);
    env.state.set(stale, "Atrasado", "20230101_000000", sha);
    env.state.set(steady, "Quieto", "20240501_181500", sha);
    writes.take();

    std::vector<api::World> worlds;
    for (auto id : {fresh, renamed, stale, steady, other})
        worlds.push_back(env.listed(id));
    auto out = compute_all(env.ctx(), worlds);

    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(writes.take(), 3) << "one write per adopted world, none for the others";
    EXPECT_FALSE(out[0].state.has_value()) << "the record keeps the entry from before";
    EXPECT_EQ(out[1].state->name, "Midgard");
    EXPECT_EQ(out[4].code, StatusCode::untracked);
    const config::StateEntry expected{"Nuevo", "20240501_181500", sha};
    EXPECT_EQ(env.state.get(fresh), expected);
    EXPECT_EQ(env.state.get(renamed)->name, "midgard");
    EXPECT_EQ(env.state.get(stale)->stamp, "20240501_181500");
    EXPECT_FALSE(env.state.get(other).has_value());

    compute_all(env.ctx(), worlds);
    EXPECT_EQ(writes.take(), 0) << "nothing left to adopt: nothing written";
}

TEST_F(AdoptionTest, AFailedStateWriteEndsTheClassification) {
    auto id = env.add_world("Nuevo", V1);
    env.write_world("Nuevo", V1);
    config::State blocked(env.root / "file" / "state.json");
    test::write_file(env.root / "file", "not a folder");
    Ctx ctx{env.cfg, blocked, env.api, env.ui};
    EXPECT_THROW(compute_all(ctx, {env.listed(id)}), FsError);
}

}  // namespace
}  // namespace brm::flows
