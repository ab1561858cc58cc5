// The client's JSON files as Windows gets them: CR LF line ends, read back as written.
#include <gtest/gtest.h>

#include "core/json_file.h"
#include "support.h"

namespace brm::wintest {
namespace {

TEST(WindowsJson, WrittenWithCrLfAndReadBack) {
    Scratch scratch;
    const fs::path file = scratch.path() / "carpeta nueva" / "config.json";
    nlohmann::ordered_json data = {{"server_url", "https://ejemplo"},
                                   {"nota", "línea 1\nlínea 2"},
                                   {"keep_local_backups", 5},
                                   {"mundos", {{"1", {{"name", "Ñandú"}}}}}};
    config::_write_json(file, data);
    const std::string bytes = read_bytes(file);
    ASSERT_NE(bytes.find("\r\n"), std::string::npos);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "a bare line feed at " << i;
        }
    }
    EXPECT_NE(bytes.back(), '\n');
    // The line break inside a text stays escaped: it is no line end of the file.
    EXPECT_NE(bytes.find("\"nota\": \"línea 1\\nlínea 2\""), std::string::npos) << bytes;
    EXPECT_EQ(config::_read_json(file), data);

    // Replacing the file keeps the form, and no temporary file stays behind.
    data["keep_local_backups"] = 7;
    config::_write_json(file, data);
    EXPECT_EQ(config::_read_json(file), data);
    EXPECT_FALSE(fs::exists(scratch.path() / "carpeta nueva" / "config.tmp"));
}

}  // namespace
}  // namespace brm::wintest
