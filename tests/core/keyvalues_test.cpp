// Steam's libraryfolders.vdf in the shapes Steam writes it, and text that is not KeyValues.
#include <gtest/gtest.h>

#include "core/keyvalues.h"

namespace brm::config {
namespace {

namespace fs = std::filesystem;

// Today's layout, as a Steam Deck with a second library on its SD card writes it (tabs,
// numbered entries holding "path" beside other keys, a nested "apps" block).
const char* const DECK_VDF = R"vdf("libraryfolders"
{
	"0"
	{
		"path"		"/home/deck/.local/share/Steam"
		"label"		""
		"contentid"		"4204518932479931234"
		"totalsize"		"0"
		"update_clean_bytes_tally"		"2348923"
		"time_last_update_verified"		"1701234567"
		"apps"
		{
			"228980"		"418145233"
			"1493710"		"1201456789"
		}
	}
	"1"
	{
		"path"		"/run/media/mmcblk0p1"
		"label"		"SD card"
		"contentid"		"1789012345678901234"
		"totalsize"		"511839748096"
		"update_clean_bytes_tally"		"0"
		"time_last_update_verified"		"0"
		"apps"
		{
			"892970"		"1576165376"
		}
	}
}
)vdf";

// The older layout: numbered keys whose value is the path, beside two bookkeeping keys.
const char* const OLD_VDF = R"vdf("LibraryFolders"
{
	"TimeNextStatsReport"		"1598765432"
	"ContentStatsID"		"-4567890123456789012"
	"1"		"/mnt/juegos/SteamLibrary"
	"2"		"/media/ana/Disco externo/Steam"
}
)vdf";

TEST(SteamLibraryPaths, ReadsTheLayoutsSteamWrites) {
    const struct {
        const char* what;
        std::string text;
        std::vector<fs::path> paths;
    } cases[] = {
        {"today's layout", DECK_VDF, {"/home/deck/.local/share/Steam", "/run/media/mmcblk0p1"}},
        {"older layout", OLD_VDF, {"/mnt/juegos/SteamLibrary", "/media/ana/Disco externo/Steam"}},
        {"escaped quote and backslash, comment, condition, byte-order mark, CR LF",
         "\xEF\xBB\xBF// written by hand\r\n\"libraryfolders\"\r\n{\r\n\t\"0\" { \"path\" "
         "\"/srv/a \\\"b\\\" \\\\c\" [$LINUX] }\r\n}\r\n",
         {"/srv/a \"b\" \\c"}},
        {"bare words and letters beyond ASCII",
         "libraryfolders { 0 { path /srv/Bibliotecañ } }",
         {"/srv/Bibliotecañ"}},
        {"an entry without a path and other top-level blocks",
         "\"other\" { \"0\" { \"path\" \"/no\" } }\n\"libraryfolders\" { \"0\" { \"label\" \"x\" } "
         "\"1\" { \"path\" \"/yes\" } }",
         {"/yes"}},
        {"empty file", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(steam_library_paths(c.text), c.paths) << c.what;
}

TEST(SteamLibraryPaths, RefusesTextThatIsNotKeyValues) {
    const struct {
        const char* what;
        const char* text;
        const char* line;
    } cases[] = {
        {"text cut inside quotes", "\"libraryfolders\"\n{\n\"0\" { \"path\" \"/home/a", "línea 3"},
        {"block cut short (a file Steam is writing)", "\"libraryfolders\"\n{\n\"0\"\n{\n",
         "línea 5"},
        {"closing brace without its opening one", "\"a\" \"b\"\n}", "línea 2"},
        {"key without value", "\"libraryfolders\" { \"0\" }", "línea 1"},
    };
    for (const auto& c : cases) {
        try {
            steam_library_paths(c.text);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const KeyValuesError& e) {
            EXPECT_NE(std::string(e.what()).find(c.line), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

TEST(ParseKeyValues, KeepsTheTreeInFileOrder) {
    const auto top = parse_keyvalues(DECK_VDF);
    ASSERT_EQ(top.size(), 1u);
    ASSERT_TRUE(top[0].is_block);
    ASSERT_EQ(top[0].children.size(), 2u);
    const auto& first = top[0].children[0];
    EXPECT_EQ(first.key, "0");
    ASSERT_EQ(first.children.size(), 7u);
    EXPECT_EQ(first.children[1].key, "label");
    EXPECT_EQ(first.children[1].value, "");
    EXPECT_FALSE(first.children[1].is_block);
    const auto& apps = first.children[6];
    EXPECT_TRUE(apps.is_block);
    ASSERT_EQ(apps.children.size(), 2u);
    EXPECT_EQ(apps.children[1].key, "1493710");
    EXPECT_EQ(apps.children[1].value, "1201456789");
}

}  // namespace
}  // namespace brm::config
