#include "store/folder_tree.h"

#include <system_error>
#include <vector>

#include "core/errors.h"
#include "store/os_fs.h"

namespace brm::local {

namespace fs = std::filesystem;

namespace {

void walk_below(const fs::path& dir, const std::string& rel,
                const std::function<void(const fs::path&, const std::string&)>& visit) {
    std::error_code ec;
    const std::vector<os::Entry> entries = os::list_folder(dir, ec);
    throw_if(ec, "No se pudo leer la carpeta", dir);
    for (const os::Entry& e : entries) {
        const auto u8 = e.name.u8string();
        std::string child_rel = rel;
        if (!child_rel.empty())
            child_rel += '/';
        child_rel.append(u8.begin(), u8.end());
        if (e.kind == os::Kind::file)
            visit(dir / e.name, child_rel);
        else if (e.kind == os::Kind::folder)
            walk_below(dir / e.name, child_rel, visit);
    }
}

// Makes `dir` and what is missing above it; `ec` holds the first failure.
void make_below(const fs::path& dir, std::error_code& ec) {
    if (os::kind_of(dir, ec) == os::Kind::folder)
        return;
    // The parent first; a root, or a relative path's first folder, has none to make.
    const fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir && dir.has_relative_path()) {
        make_below(parent, ec);
        if (ec)
            return;
    }
    os::make_folder(dir, ec);
}

}  // namespace

void walk_files(const fs::path& dir,
                const std::function<void(const fs::path&, const std::string&)>& visit) {
    walk_below(dir, "", visit);
}

void make_folders(const fs::path& dir) {
    std::error_code ec;
    make_below(dir, ec);
    throw_if(ec, "No se pudo crear la carpeta", dir);
}

}  // namespace brm::local
