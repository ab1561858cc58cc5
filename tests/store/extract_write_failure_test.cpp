// Unpacking onto a volume that stops taking bytes: a write that the system takes only in part
// and then refuses is a file-system error, never a shorter file reported as unpacked. The file
// size limit (setrlimit) stands in for a full disk; POSIX only.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/errors.h"
#include "store/archive.h"
#include "store/zip_fixture.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace brm::local {
namespace {

TEST(ExtractWriteFailure, AFileCutShortByTheVolumeIsAnError) {
    test::TempDir box;
    const std::filesystem::path zip = box / "in.zip";
    // Over the 64 KiB limit: the first write is taken in part, the next one refused.
    const std::string big(200 * 1024, 'w');
    for (const auto& entries : {std::vector<test::RawEntry>{{"big", big, 8}},
                                std::vector<test::RawEntry>{{"big", big, 0}}}) {
        SCOPED_TRACE(entries[0].method == 8 ? "deflated" : "stored");
        test::write_file(zip, test::build_zip(entries));
        const std::filesystem::path dest = box / ("out" + std::to_string(entries[0].method));
        std::string error;
        {
            const test::FileSizeLimit full_disk(64 * 1024);
            try {
                _extract(zip, dest);
            } catch (const FsError& e) {
                error = e.what();
            }
        }
        EXPECT_NE(error.find("No se pudo escribir «"), std::string::npos) << error;
        EXPECT_NE(error.find("big»"), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace brm::local
