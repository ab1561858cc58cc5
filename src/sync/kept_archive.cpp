#include "sync/kept_archive.h"

#include "core/errors.h"
#include "core/sha256.h"

namespace brm::flows {

std::optional<KeptArchive> KeptArchive::take(const std::string& server, std::int64_t world_id,
                                             const std::string& stamp,
                                             const std::string& archive_sha) {
    std::error_code ec;
    const auto folder = std::filesystem::temp_directory_path(ec) / local::KEPT_FOLDER;
    throw_if(ec, "No se pudo usar la carpeta temporal", folder);
    // The digest of the whole key: a stamp or an address never becomes a path.
    const auto key = sha256_hex(server + "\n" + std::to_string(world_id) + "\n" + stamp + "\n" +
                                archive_sha)
                         .substr(0, 32);
    auto lock = config::FileLock::try_acquire(folder / (key + ".lock"));
    if (!lock)
        return std::nullopt;
    return KeptArchive(folder / (key + ".zip"), std::move(*lock));
}

std::uint64_t KeptArchive::size() const {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path_, ec);
    return ec ? 0 : n;
}

void KeptArchive::discard() const noexcept {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

}  // namespace brm::flows
