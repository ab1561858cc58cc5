#pragma once
// Reading and atomically replacing the client's JSON files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brm::config {

// Limits of a local JSON file: far beyond any real settings or sync-state file, short of what
// could exhaust memory or, once parsed, the stack (a Windows main thread has 1 MiB).
inline constexpr std::uint64_t MAX_JSON_FILE_BYTES = 16u << 20;
inline constexpr int MAX_JSON_DEPTH = 100;

// How a local JSON file was found: `data` when it could be taken, `present` when something
// exists under the path (so a damaged file can be told from a missing one).
struct JsonRead {
    std::optional<nlohmann::ordered_json> data;
    bool present = false;
};

// Whether `text` nests JSON arrays and objects deeper than `limit`, brackets inside strings
// aside. nlohmann's copies and comparisons of a value recurse once per level, so a text from
// outside is held to a depth before it is parsed. Pure.
bool nests_deeper(std::string_view text, int limit);

// Reads `path` as UTF-8 JSON (a byte order mark is allowed). Only a regular file (or a link to
// one) is read, without ever blocking on a FIFO or a device, and only up to
// MAX_JSON_FILE_BYTES; a text nested deeper than MAX_JSON_DEPTH is refused before parsing. All
// of these, and invalid UTF-8 or JSON, give no data. Never throws.
JsonRead _read_json_file(const std::filesystem::path& path);

// _read_json_file(path).data.
std::optional<nlohmann::ordered_json> _read_json(const std::filesystem::path& path);

// Keeps a file that could not be read beside itself under a dated name,
// "{file name}.ilegible-{YYYYmmdd_HHMMSS}" (with "_2", "_3"… when taken), so that the save about
// to replace it loses nothing of what the player wrote, and logs one WARNING line on "brm".
// Nothing when the path no longer exists. Throws FsError when it cannot be moved.
void _keep_aside(const std::filesystem::path& path);

// `data` as the files hold it: two-space indent, ": " after keys, non-ASCII as itself, no
// final line break, CR LF line ends on Windows. Throws FsError naming `path` when a text is
// not valid UTF-8.
std::string _json_text(const nlohmann::ordered_json& data, const std::filesystem::path& path);

// Writes _json_text(data) to `path` atomically: creates the folder, writes "<stem>.tmp"
// beside it, flushes it to disk and renames it over the target, so the target holds its old
// or its new content in full, even after a power cut. Throws FsError naming the path.
void _write_json(const std::filesystem::path& path, const nlohmann::ordered_json& data);

// The atomic replace under _write_json, for any bytes. On POSIX the file gets `mode` from the
// moment it exists (the umask still applies). Throws FsError naming the path.
void _write_file_atomic(const std::filesystem::path& path, const std::string& bytes,
                        unsigned mode = 0666);

}  // namespace brm::config
