#pragma once
// Reading and atomically replacing the client's JSON files.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace brm::config {

// The file parsed as JSON (a UTF-8 byte order mark is allowed), or nullopt when it cannot be
// read or is not valid UTF-8 JSON. Never throws.
std::optional<nlohmann::ordered_json> _read_json(const std::filesystem::path& path);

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
