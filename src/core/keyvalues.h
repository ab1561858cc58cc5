#pragma once
// A small reader of Valve's text KeyValues format, the format of Steam's
// steamapps/libraryfolders.vdf: nested "key" "value" pairs and "key" { ... } blocks.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brm::config {

// One pair of the file: a key with either a text value or a block of child pairs.
struct KeyValue {
    std::string key;
    std::string value;               // empty for a block
    std::vector<KeyValue> children;  // the block's pairs, in file order
    bool is_block = false;
};

// Text that is not KeyValues: what() names the line.
class KeyValuesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses `text` into its top-level pairs, in file order. Keys and values are quoted texts
// (escapes \\ \" \n \t) or bare words; "//" starts a comment up to the line's end; a
// condition such as [$WIN32] after a pair is skipped. A UTF-8 byte-order mark is ignored.
// Throws KeyValuesError for an unterminated text or block, a "}" without its "{", or a key
// without a value.
std::vector<KeyValue> parse_keyvalues(std::string_view text);

// The library folders listed in a libraryfolders.vdf text, in file order: under the top-level
// "libraryfolders" block (any letter case), each numbered entry's "path" (today's layout) or
// the numbered entry's own value (the older layout). Throws KeyValuesError like the parser.
std::vector<std::filesystem::path> steam_library_paths(std::string_view vdf_text);

}  // namespace brm::config
