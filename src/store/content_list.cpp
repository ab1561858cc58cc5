// Which files make up a world. Apart from the hashing in world_content.cpp, so that this part
// builds without a digest library.
#include <algorithm>
#include <system_error>

#include "core/errors.h"
#include "core/locations.h"
#include "store/content.h"
#include "store/file_ops.h"
#include "store/folder_tree.h"
#include "store/os_fs.h"

namespace brm::local {

namespace {

// Every regular file below `dir` with its content name; symbolic links are not followed
// and are not content.
ContentList list_tree(const fs::path& dir) {
    ContentList out;
    // The entries' kinds come from the listing itself: no status call per file here.
    for (FoundFile& f : list_files(dir))
        out.push_back({std::move(f.rel), std::move(f.path)});
    std::sort(out.begin(), out.end(),
              [](const ContentFile& a, const ContentFile& b) { return a.name < b.name; });
    return out;
}

}  // namespace

bool is_excluded(std::string_view rel) {
    const auto slash = rel.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    static constexpr std::string_view kPrefix = "cacheminimap";
    if (last.size() < kPrefix.size())
        return false;
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        char c = last[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kPrefix[i])
            return false;
    }
    return true;
}

std::optional<WorldContent> _content(const fs::path& base, const std::string& name) {
    const fs::path folder = base / config::utf8_path(name);
    std::error_code ec;
    if (os::kind_of(folder, ec) == os::Kind::folder) {
        ContentList files = list_tree(folder);
        std::erase_if(files, [](const ContentFile& f) { return is_excluded(f.name); });
        if (!files.empty())
            return WorldContent{FORMAT_FOLDER, std::move(files)};
    }
    const fs::path db = base / config::utf8_path(name + ".db");
    const fs::path fwl = base / config::utf8_path(name + ".fwl");
    if (is_regular(db) && is_regular(fwl)) {
        return WorldContent{FORMAT_LEGACY, {{"world.db", db}, {"world.fwl", fwl}}};
    }
    return std::nullopt;
}

}  // namespace brm::local
