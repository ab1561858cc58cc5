#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "core/errors.h"
#include "core/log.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brm {
namespace {

TEST(DescribeError, GivesKindMessageAndNestedCauses) {
    std::exception_ptr ep;
    try {
        try {
            throw FsError("No se pudo leer «a».");
        } catch (...) {
            std::throw_with_nested(ArchiveError("El archivo está dañado."));
        }
    } catch (...) {
        ep = std::current_exception();
    }
    EXPECT_EQ(describe_error(ep),
              "ArchiveError: El archivo está dañado.\nCausado por FsError: No se pudo leer «a».");
}

TEST(DescribeError, NamesForeignTypes) {
    auto ep = std::make_exception_ptr(std::out_of_range("fuera"));
    EXPECT_EQ(describe_error(ep), "std::out_of_range: fuera");
}

TEST(FsErrorText, NamesPathAndReason) {
    auto e =
        fs_error("No se pudo abrir", "/x/y", std::make_error_code(std::errc::permission_denied));
    EXPECT_STREQ(e.what(), "No se pudo abrir «/x/y»: permiso denegado.");
    EXPECT_EQ(e.path(), "/x/y");
}

TEST(Log, LinesHaveTheFileFormat) {
    test::TempDir dir;
    test::LogCapture capture;
    auto logger = log::get("brm.test");
    logger->info("hola ñandú");
    logger->warn("cuidado");
    logger->debug("no se escribe");
    log::error_with_cause(*logger, "flujo terminó con error",
                          std::make_exception_ptr(ArchiveError("roto")));
    const std::string text = capture.text();
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO brm\.test: hola ñandú\n)")))
        << text;
    EXPECT_NE(text.find(" WARNING brm.test: cuidado\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("no se escribe"), std::string::npos);
    EXPECT_NE(text.find(" ERROR brm.test: flujo terminó con error\nArchiveError: roto\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace brm
