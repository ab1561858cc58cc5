#include "store/folder_tree.h"

#include <system_error>
#include <vector>

#include "core/errors.h"
#include "store/os_fs.h"

namespace brm::local {

namespace fs = std::filesystem;

namespace {

void list_below(const fs::path& dir, const std::string& rel, std::vector<FoundFile>& out) {
    std::error_code ec;
    std::vector<os::Entry> entries = os::list_folder(dir, ec);
    throw_if(ec, "No se pudo leer la carpeta", dir);
    for (os::Entry& e : entries) {
        if (e.kind != os::Kind::file && e.kind != os::Kind::folder)
            continue;
        std::string child = rel.empty() ? std::string() : rel + '/';
        child += path_text(e.path.filename());
        if (e.kind == os::Kind::file)
            out.push_back({std::move(e.path), std::move(child)});
        else
            list_below(e.path, child, out);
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

std::vector<FoundFile> list_files(const fs::path& dir) {
    std::vector<FoundFile> out;
    list_below(dir, "", out);
    return out;
}

void make_folders(const fs::path& dir) {
    std::error_code ec;
    make_below(dir, ec);
    throw_if(ec, "No se pudo crear la carpeta", dir);
}

}  // namespace brm::local
