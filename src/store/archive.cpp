#include "store/archive.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/locations.h"
#include "core/log.h"
#include "core/sha256.h"
#include "core/text.h"
#include "store/binary_file.h"
#include "store/content.h"
#include "store/file_ops.h"
#include "store/zip_reader.h"
#include "store/zip_writer.h"

namespace brm::local {

namespace {

constexpr std::size_t CHUNK = 1 << 20;

// Packs `files` into a new archive at `zip`, each file read once; returns the archive's size
// and the (name, count, digest) of the bytes packed.
std::uint64_t pack(const ContentList& files, const fs::path& zip,
                   std::vector<ManifestEntry>& kept) {
    ZipWriter writer(zip);
    std::vector<char> buf(CHUNK);
    for (const auto& f : files) {
        writer.begin_entry(f.name);
        BinaryFile in(f.path, BinaryFile::Mode::read);
        Sha256 sha;
        std::uint64_t count = 0;
        while (std::size_t n = in.read(buf.data(), buf.size())) {
            sha.update(buf.data(), n);
            writer.write(buf.data(), n);
            count += n;
        }
        writer.end_entry();
        kept.push_back({f.name, count, sha.hex()});
    }
    return writer.finish();
}

// ---- unpacking ---------------------------------------------------------------------------

// The name for messages: control characters shown as U+FFFD.
std::string shown(std::string_view name) {
    std::string out;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            out += "\xEF\xBF\xBD";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool only_dots_and_spaces(std::string_view part) {
    return part.find_first_not_of(". ") == std::string_view::npos;
}

#ifdef _WIN32
// CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension, name devices on Windows.
bool is_device_name(std::string_view part) {
    std::string stem(part.substr(0, part.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    stem = ascii_upper(std::move(stem));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
           stem[3] >= '1' && stem[3] <= '9';
}
#endif

// The components of a file entry's name (already cut at NUL, "\" turned into "/"), or nullopt
// when the name is refused.
std::optional<std::vector<std::string>> components(std::string_view taken, bool valid_utf8) {
    if (!valid_utf8 || taken.starts_with('/') || taken.find(':') != std::string_view::npos) {
        return std::nullopt;
    }
    for (char c : taken) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return std::nullopt;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= taken.size()) {
        std::size_t end = std::min(taken.find('/', start), taken.size());
        std::string_view part = taken.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        // ".." climbs; on Windows "... " and ".. " are trimmed into ".." or nothing as well.
        if (only_dots_and_spaces(part))
            return std::nullopt;
#ifdef _WIN32
        if (is_device_name(part))
            return std::nullopt;
#endif
        parts.emplace_back(part);
    }
    if (parts.empty())
        return std::nullopt;  // "" or "./.": it would name dest itself
    return parts;
}

// Makes sure that every folder from dest down to `parts` minus the last is a real folder
// (never a link), creating what is missing. `known` remembers folders already checked.
fs::path prepare_parent(const fs::path& dest, const std::vector<std::string>& parts,
                        std::set<fs::path>& known) {
    // A last guard: joining a component that carries a root or a separator would replace or
    // climb out of dest, whatever the rules above say.
    for (const auto& part : parts) {
        fs::path p = config::utf8_path(part);
        if (p.has_root_path() || std::distance(p.begin(), p.end()) != 1 || p == "." || p == "..") {
            throw ProgrammingError("Componente de ruta no seguro: " + shown(part));
        }
    }
    fs::path cur = dest;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        cur /= config::utf8_path(parts[i]);
        if (known.contains(cur))
            continue;
        std::error_code ec;
        auto st = fs::symlink_status(cur, ec);
        if (st.type() == fs::file_type::not_found) {
            fs::create_directory(cur, ec);
            throw_if(ec, "No se pudo crear", cur);
        } else if (st.type() != fs::file_type::directory) {
            throw fs_error("No se pudo crear", cur,
                           std::make_error_code(std::errc::not_a_directory));
        }
        known.insert(cur);
    }
    return cur / config::utf8_path(parts.back());
}

void write_entry(ZipReader& reader, const fs::path& target) {
    std::error_code ec;
    auto st = fs::symlink_status(target, ec);
    if (st.type() == fs::file_type::directory) {
        throw fs_error("No se pudo crear", target, std::make_error_code(std::errc::is_a_directory));
    }
    BinaryFile out(target, BinaryFile::Mode::write);
    reader.read([&](const char* data, std::size_t n) { out.write(data, n); });
    out.close();
}

}  // namespace

std::optional<Snapshot> snapshot(const config::Config& cfg, const std::string& name) {
    check_world_name(name);
    auto content = _content(cfg.worlds_path(), name);
    if (!content)
        return std::nullopt;
    // Removed again should packing fail; handed to the caller once the snapshot is complete.
    TempFolder folder("brm_up_");
    Snapshot snap;
    snap.zip = folder.path() / config::utf8_path(name + ".zip");
    snap.format = content->format;
    std::vector<ManifestEntry> kept;
    snap.archive_size = pack(content->files, snap.zip, kept);
    snap.files = kept.size();
    for (const auto& k : kept)
        snap.content_size += k.size;
    snap.content_sha256 = manifest_hash(std::move(kept));
    snap.dir = folder.release();
    log::get("brm.local")
        ->info("Empaquetado «{}»: {} archivos, {} bytes de contenido, zip de {} bytes", name,
               snap.files, snap.content_size, snap.archive_size);
    return snap;
}

void _extract(const fs::path& zip_path, const fs::path& dest) {
    std::error_code ec;
    if (dest.has_parent_path()) {
        fs::create_directories(dest.parent_path(), ec);
        throw_if(ec, "No se pudo crear", dest.parent_path());
    }
    // create_directory is false when dest exists already: refuse before reading the archive.
    if (!fs::create_directory(dest, ec)) {
        throw fs_error("No se pudo crear", dest,
                       ec ? ec : std::make_error_code(std::errc::file_exists));
    }
    ZipReader reader(zip_path);
    std::set<fs::path> known{dest};
    std::uint64_t files = 0;
    while (reader.next()) {
        const ZipEntry& e = reader.entry();
        std::string taken = e.name;
        std::replace(taken.begin(), taken.end(), '\\', '/');
        if (taken.ends_with('/'))
            continue;  // a directory entry
        auto parts = components(taken, e.valid_name);
        if (!parts)
            throw ArchiveError("Ruta inválida dentro del zip: " + shown(taken));
        write_entry(reader, prepare_parent(dest, *parts, known));
        ++files;
    }
    log::get("brm.local")
        ->info("Descomprimido «{}» en «{}»: {} archivos", path_text(zip_path), path_text(dest),
               files);
}

}  // namespace brm::local
