// Archive checks through the store library: its unpacker, content list and fingerprint.

#include "devserver/ingest.h"

#include <atomic>
#include <random>

#include "core/errors.h"
#include "store/archive.h"
#include "store/content.h"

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

Examined examine(const fs::path& zip, const fs::path& scratch) {
    Examined e = describe_file(zip);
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
