#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/state.h"
#include "native_lines.h"
#include "support/temp_dir.h"

namespace brm::config {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

const std::string kSha(64, 'a');

TEST(State, FirstSetCreatesTheFolderAndTheFile) {
    TempDir dir;
    const auto path = dir / "nueva" / "app" / "state.json";
    State state = State::load(path);
    EXPECT_EQ(state.get(7), std::nullopt);
    state.set(7, "Añoranza", "20240305_210712", kSha);
    EXPECT_EQ(read_file(path), test::native_lines("{\n"
                                                  "  \"worlds\": {\n"
                                                  "    \"7\": {\n"
                                                  "      \"name\": \"Añoranza\",\n"
                                                  "      \"stamp\": \"20240305_210712\",\n"
                                                  "      \"content_sha256\": \"" +
                                                  kSha +
                                                  "\"\n"
                                                  "    }\n"
                                                  "  }\n"
                                                  "}"));
    EXPECT_EQ(state.get(7), (StateEntry{"Añoranza", "20240305_210712", kSha}));
    EXPECT_EQ(State::load(path).get(7), state.get(7));
}

TEST(State, SetReplacesAnEntryInItsPlaceAndAppendsNewOnes) {
    TempDir dir;
    State state(dir / "state.json");
    state.set(12, "a", "20240101_000000", kSha);
    state.set(3, "b", "20240102_000000", kSha);
    state.set(12, "a2", "20240103_000000", std::string(64, 'b'));
    state.set(40, "c", "20240104_000000", kSha);
    const auto worlds = State::load(dir / "state.json").worlds();
    std::vector<std::string> keys;
    for (const auto& [key, _] : worlds.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"12", "3", "40"}));
    EXPECT_EQ(state.get(12), (StateEntry{"a2", "20240103_000000", std::string(64, 'b')}));
}

TEST(State, FilesOfAnotherShapeLoadWithoutLosingValidEntries) {
    TempDir dir;
    const auto path = dir / "state.json";
    const struct {
        const char* what;
        std::string file;
        std::vector<std::pair<std::int64_t, std::optional<StateEntry>>> expected;
    } cases[] = {
        {"not JSON", "{\"worlds\": {", {{1, std::nullopt}}},
        {"top level array", "[{\"worlds\": {}}]", {{1, std::nullopt}}},
        {"worlds not an object", R"({"worlds": [1, 2]})", {{1, std::nullopt}}},
        {"no worlds key", R"({"otra": {}})", {{1, std::nullopt}}},
        {"entry without stamp, entry not an object, good entry",
         R"({"worlds": {"1": {"name": "a", "content_sha256": "x"}, "2": "roto",
                        "3": {"name": "c", "stamp": "s", "content_sha256": "h", "extra": 1}}})",
         {{1, std::nullopt}, {2, std::nullopt}, {3, StateEntry{"c", "s", "h"}}}},
        {"non-text field",
         R"({"worlds": {"4": {"name": 4, "stamp": "s", "content_sha256": "h"}}})",
         {{4, std::nullopt}}},
    };
    for (const auto& c : cases) {
        write_file(path, c.file);
        const State state = State::load(path);
        for (const auto& [id, entry] : c.expected)
            EXPECT_EQ(state.get(id), entry) << c.what << " id " << id;
    }
}

TEST(State, UnreadEntriesAndTheirExtraKeysStayUntilSetReplacesThem) {
    TempDir dir;
    const auto path = dir / "state.json";
    write_file(path, R"({"worlds": {"9": {"name": "viejo"}, "3": {"name": "c", "stamp": "s",
                      "content_sha256": "h", "nota": "mía"}}, "otra": true})");
    State state = State::load(path);
    state.set(5, "nuevo", "20240101_000000", kSha);
    auto worlds = State::load(path).worlds();
    EXPECT_EQ(worlds["9"], nlohmann::ordered_json({{"name", "viejo"}}));
    EXPECT_EQ(worlds["3"]["nota"], "mía");
    EXPECT_EQ(worlds.begin().key(), "9");

    state.set(3, "c", "s2", "h2");
    worlds = State::load(path).worlds();
    EXPECT_FALSE(worlds["3"].contains("nota"));
    EXPECT_EQ(worlds["3"].size(), 3u);
}

TEST(State, AFailedWriteRaisesAndKeepsThePreviousFile) {
    TempDir dir;
    const auto path = dir / "state.json";
    State state(path);
    state.set(1, "a", "20240101_000000", kSha);
    const std::string before = read_file(path);
    // A folder where the temporary file must go makes the write fail.
    fs::create_directory(dir / "state.tmp");
    write_file(dir / "state.tmp" / "dentro", "x");
    EXPECT_THROW(state.set(2, "b", "20240102_000000", kSha), FsError);
    EXPECT_EQ(read_file(path), before);
    fs::remove_all(dir / "state.tmp");
    // The entry stayed in memory, so the next write records both.
    state.set(3, "c", "20240103_000000", kSha);
    EXPECT_TRUE(State::load(path).get(2).has_value());
}

TEST(State, ANameThatIsNotUtf8IsRefusedWithoutSpoilingLaterWrites) {
    TempDir dir;
    const auto path = dir / "state.json";
    State state(path);
    state.set(1, "a", "20240101_000000", kSha);
    const std::string before = read_file(path);
    EXPECT_THROW(state.set(2, "Mundo\xff", "20240102_000000", kSha), FsError);
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(state.get(2), std::nullopt);
    // Every other world can still be recorded.
    state.set(3, "c", "20240103_000000", kSha);
    EXPECT_EQ(State::load(path).get(3), (StateEntry{"c", "20240103_000000", kSha}));
    EXPECT_EQ(State::load(path).get(2), std::nullopt);
}

}  // namespace
}  // namespace brm::config
