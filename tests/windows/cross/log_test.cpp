// The log file on Windows: a folder with non-ASCII letters, UTF-8 lines, appended to.
#include <gtest/gtest.h>

#include "core/log.h"
#include "support.h"

namespace brm::wintest {
namespace {

TEST(WindowsLog, LinesReachAFileInANonAsciiFolderAsUtf8) {
    Scratch scratch;
    const fs::path folder = scratch.path() / fs::path(u8"Íñigo Ωμέγα");
    fs::create_directories(folder);
    const fs::path file = folder / "client.log";
    write_bytes(file, "línea anterior\n");

    log::open(file);
    log::get("brm.prueba")->info("mundo «Ñandú» listo");
    log::flush();
    log::close();

    const std::string text = read_bytes(file);
    EXPECT_EQ(text.rfind("línea anterior\n", 0), 0u) << text;
    EXPECT_NE(text.find("INFO brm.prueba: mundo «Ñandú» listo"), std::string::npos) << text;
}

}  // namespace
}  // namespace brm::wintest
