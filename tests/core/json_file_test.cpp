#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/errors.h"
#include "core/json_file.h"
#include "native_lines.h"
#include "support/temp_dir.h"

namespace brm::config {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test::native_lines;
using test::read_file;
using test::TempDir;
using test::write_file;

#ifndef _WIN32
class UmaskZero {
public:
    UmaskZero() : old_(::umask(0)) {}
    ~UmaskZero() { ::umask(old_); }

private:
    mode_t old_;
};
#endif

TEST(WriteJson, WritesTheHouseLayoutInRecordOrder) {
    TempDir dir;
    Json data = Json::object();
    data["worlds"] = Json::object();
    data["worlds"]["12"] = {{"name", "Añoranza"}, {"stamp", "20240305_210712"}};
    data["worlds"]["3"] = Json::object();
    data["list"] = Json::array({1, "dos"});
    _write_json(dir / "state.json", data);
    EXPECT_EQ(read_file(dir / "state.json"), native_lines("{\n"
                                                          "  \"worlds\": {\n"
                                                          "    \"12\": {\n"
                                                          "      \"name\": \"Añoranza\",\n"
                                                          "      \"stamp\": \"20240305_210712\"\n"
                                                          "    },\n"
                                                          "    \"3\": {}\n"
                                                          "  },\n"
                                                          "  \"list\": [\n"
                                                          "    1,\n"
                                                          "    \"dos\"\n"
                                                          "  ]\n"
                                                          "}"));
}

TEST(WriteJson, CreatesTheFolderAndLeavesNoTemporaryFile) {
    TempDir dir;
    const auto target = dir / "a" / "b" / "config.json";
    write_file(dir / "a" / "b" / "config.tmp", "resto de un corte de luz");
    _write_json(target, Json{{"k", 1}});
    EXPECT_EQ(read_file(target), native_lines("{\n  \"k\": 1\n}"));
    EXPECT_FALSE(fs::exists(dir / "a" / "b" / "config.tmp"));
}

TEST(WriteJson, FailuresNameThePathAndKeepThePreviousContent) {
    TempDir dir;
    const auto blocked = dir / "archivo";
    write_file(blocked, "no soy carpeta");
    const auto target = dir / "state.json";
    write_file(target, "antes");
    fs::create_directory(dir / "carpeta.json");

    const struct {
        const char* what;
        fs::path path;
        Json data;
        std::string message_part;
    } cases[] = {
        {"folder is a file", blocked / "state.json", Json{{"k", 1}}, "«" + blocked.string()},
        {"target is a folder", dir / "carpeta.json", Json{{"k", 1}}, "carpeta.json»"},
        {"text not UTF-8", target, Json{{"name", std::string("\xff\xfe")}}, "no es UTF-8"},
    };
    for (const auto& c : cases) {
        try {
            _write_json(c.path, c.data);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const FsError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
    EXPECT_EQ(read_file(target), "antes");
    EXPECT_FALSE(fs::exists(dir / "carpeta.tmp"));
    EXPECT_FALSE(fs::exists(dir / "state.tmp"));
}

#ifndef _WIN32
TEST(WriteFileAtomic, GivesThePrivateModeFromBirthWhateverTheUmaskOrLeftovers) {
    UmaskZero open_umask;
    TempDir dir;
    write_file(dir / "token.tmp", "viejo");
    ::chmod((dir / "token.tmp").c_str(), 0666);
    _write_file_atomic(dir / "token", "secreto", 0600);
    EXPECT_EQ(test::file_mode(dir / "token"), 0600u);
    EXPECT_EQ(read_file(dir / "token"), "secreto");
}

#endif

TEST(ReadJson, GivesNothingForWhatIsNotUtf8Json) {
    TempDir dir;
    const struct {
        const char* what;
        std::optional<std::string> bytes;  // nullopt: no file
        bool readable;
    } cases[] = {
        {"missing", std::nullopt, false},
        {"empty", "", false},
        {"not JSON", "{server_url: x}", false},
        {"cut short", "{\"a\": ", false},
        {"bad UTF-8 in a text", "{\"a\": \"\xc3\x28\"}", false},
        {"byte order mark", "\xef\xbb\xbf{\"a\": \"ñ\"}", true},
        {"top level array", "[1, 2]", true},
    };
    for (const auto& c : cases) {
        const auto path = dir / "f.json";
        fs::remove(path);
        if (c.bytes)
            write_file(path, *c.bytes);
        EXPECT_EQ(_read_json(path).has_value(), c.readable) << c.what;
    }
    EXPECT_EQ(_read_json(dir.path()), std::nullopt) << "a folder";
}

}  // namespace
}  // namespace brm::config

#ifndef _WIN32

namespace brm::config {
namespace {

// What is no settings file gives no data, at once and without exhausting anything.
TEST(ReadJson, OnlyRegularFilesOfASaneSizeAndDepthAreRead) {
    TempDir dir;
    const auto fifo = dir / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.json");
    write_file(dir / "big.json", "{\"a\": \"" + std::string(MAX_JSON_FILE_BYTES, 'x') + "\"}");
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    write_file(dir / "deep.json", nested(200'000));
    write_file(dir / "limit.json", nested(MAX_JSON_DEPTH));
    write_file(dir / "over.json", nested(MAX_JSON_DEPTH + 1));
    // Brackets inside a text are no nesting.
    write_file(dir / "text.json", "{\"a\": \"" + std::string(1000, '[') + "\"}");
    fs::create_symlink(dir / "text.json", dir / "link.json");
    const struct {
        const char* file;
        bool readable;
    } cases[] = {
        {"fifo.json", false}, {"zero.json", false}, {"big.json", false}, {"deep.json", false},
        {"limit.json", true}, {"over.json", false}, {"text.json", true}, {"link.json", true},
    };
    for (const auto& c : cases) {
        const auto read = _read_json_file(dir / c.file);
        EXPECT_EQ(read.data.has_value(), c.readable) << c.file;
        EXPECT_TRUE(read.present) << c.file;
    }
    EXPECT_FALSE(_read_json_file(dir / "missing.json").present);
}

}  // namespace
}  // namespace brm::config

#endif
