#include <sys/stat.h>

#include "file_identity.h"

namespace brm::test {

std::uint64_t file_identity(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

}  // namespace brm::test
