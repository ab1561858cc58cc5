// Archive checks through the store library: its unpacker, content list and fingerprint.

#include "devserver/ingest.h"

#include <atomic>
#include <random>

#include "core/errors.h"
#include "store/archive.h"
#include "store/content.h"
#include "store/zip_reader.h"

namespace brm::devserver::detail {

namespace fs = std::filesystem;

namespace {

// A folder below `scratch` that no other call uses, removed when the object dies.
class Scratch {
public:
    explicit Scratch(const fs::path& scratch) {
        static std::atomic<unsigned> counter{0};
        std::random_device rd;
        path_ = scratch / ("x" + std::to_string(rd()) + "_" + std::to_string(++counter));
        std::error_code ec;
        fs::create_directories(scratch, ec);
        throw_if(ec, "No se pudo crear", scratch);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

Examined describe_file(const fs::path& file) {
    Examined e;
    std::error_code ec;
    e.archive_size = fs::file_size(file, ec);
    throw_if(ec, "No se pudo leer", file);
    e.archive_sha256 = local::sha256_file(file, false);
    return e;
}

// The unpacker already refuses data beyond what each entry declares, so the directory's
// figures bound what unpacking can write.
void check_limits(const fs::path& zip, std::uint64_t archive_size, const UploadLimits& limits) {
    const local::ZipReader reader(zip);
    if (reader.entries().size() > limits.max_entries) {
        throw TooLarge("El archivo subido tiene " + std::to_string(reader.entries().size()) +
                       " entradas; el servidor acepta hasta " +
                       std::to_string(limits.max_entries) + ".");
    }
    std::uint64_t unpacked = 0;
    for (const auto& entry : reader.entries())
        unpacked += entry.uncompressed_size;
    if (unpacked > limits.max_unpacked_bytes) {
        throw TooLarge("El mundo subido ocupa " + local::fmt_size(unpacked) +
                       " sin comprimir; el servidor acepta hasta " +
                       local::fmt_size(limits.max_unpacked_bytes) + ".");
    }
    if (unpacked / std::max<std::uint64_t>(archive_size, 1) > limits.max_ratio) {
        throw TooLarge("El archivo subido se descomprime a más de " +
                       std::to_string(limits.max_ratio) +
                       " veces su tamaño: no parece un mundo.");
    }
}

Examined examine(const fs::path& zip, const fs::path& scratch, const UploadLimits& limits) {
    Examined e = describe_file(zip);
    check_limits(zip, e.archive_size, limits);
    Scratch dir(scratch);
    // The content lies in a folder named "w", read back as a folder world.
    local::_extract(zip, dir.path() / "w");
    auto content = local::_content(dir.path(), "w");
    if (!content)
        throw ArchiveError("El archivo no tiene ningún archivo del mundo.");
    const auto measure = local::_measure(content->files, false);
    e.content_size = measure.size;
    e.content_sha256 = measure.sha256;
    const auto& files = content->files;
    const bool legacy =
        files.size() == 2 && files[0].name == "world.db" && files[1].name == "world.fwl";
    e.format = legacy ? local::FORMAT_LEGACY : local::FORMAT_FOLDER;
    return e;
}

}  // namespace brm::devserver::detail
