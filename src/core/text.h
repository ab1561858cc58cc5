#pragma once
// Small text helpers shared by the modules.

#include <string>
#include <string_view>

namespace brm {

// `s` without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string trim(std::string_view s);

// `s` without leading and trailing white space of any kind that a paste can bring along: ASCII
// white space, the Unicode spaces (no-break U+00A0, U+2000-U+200A, narrow U+202F, ideographic
// U+3000, ...), the line and paragraph separators, and the invisible U+200B and U+FEFF.
// Invalid UTF-8 at either end is kept as it is.
std::string trim_pasted(std::string_view s);

// `s` with A-Z turned into a-z; every other byte, UTF-8 included, is left alone, whatever the
// process's locale.
std::string ascii_lower(std::string s);

// `s` with a-z turned into A-Z; every other byte is left alone.
std::string ascii_upper(std::string s);

}  // namespace brm
