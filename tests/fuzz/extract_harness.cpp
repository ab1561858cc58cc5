#include "extract_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/errors.h"
#include "store/archive.h"

namespace brm::fuzz {

namespace fs = std::filesystem;

namespace {

// sandbox/in.zip and sandbox/out; the sandbox lives inside a guard folder whose only child it
// is, so an escape one or two levels up is seen as well.
struct Sandbox {
    fs::path guard;
    fs::path box;
    Sandbox() {
        std::random_device rd;
        guard =
            fs::temp_directory_path() / ("brm_fuzz_" + std::to_string(rd()) + std::to_string(rd()));
        box = guard / "box";
        fs::create_directories(box);
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(guard, ec);
    }
};

Sandbox& sandbox() {
    static Sandbox s;
    return s;
}

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "HALLAZGO: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void check_only(const fs::path& dir, const std::vector<std::string>& allowed) {
    for (const auto& e : fs::directory_iterator(dir)) {
        auto name = e.path().filename().string();
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
            finding("escrito fuera del destino: " + e.path().string());
        }
    }
}

void check_no_links(const fs::path& out) {
    if (!fs::exists(fs::symlink_status(out)))
        return;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
        if (e.is_symlink())
            finding("enlace creado: " + e.path().string());
        if (!e.is_regular_file() && !e.is_directory())
            finding("ni archivo ni carpeta: " + e.path().string());
    }
}

}  // namespace

int extract_one(const std::uint8_t* data, std::size_t size) {
    Sandbox& s = sandbox();
    fs::path zip = s.box / "in.zip";
    fs::path out = s.box / "out";
    {
        std::ofstream f(zip, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        local::_extract(zip, out);
    } catch (const ArchiveError&) {
    } catch (const FsError&) {
    } catch (const std::exception& e) {
        finding(std::string("error inesperado: ") + e.what());
    }
    check_only(s.guard, {"box"});
    check_only(s.box, {"in.zip", "out"});
    check_no_links(out);
    std::error_code ec;
    fs::remove_all(out, ec);
    return 0;
}

}  // namespace brm::fuzz
