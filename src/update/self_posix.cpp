#include <system_error>

#include "core/errors.h"
#include "update/self_path.h"

namespace brm::updater {

std::filesystem::path executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    throw_if(ec, "No se pudo saber la ruta del programa", "/proc/self/exe");
    return path;
}

void rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::error_code& ec) {
    std::filesystem::rename(from, to, ec);
}

}  // namespace brm::updater
