#pragma once
// Small text helpers shared by the modules.

#include <string>
#include <string_view>

namespace brm {

// `s` without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string trim(std::string_view s);

// `s` with A-Z turned into a-z; every other byte, UTF-8 included, is left alone, whatever the
// process's locale.
std::string ascii_lower(std::string s);

// `s` with a-z turned into A-Z; every other byte is left alone.
std::string ascii_upper(std::string s);

}  // namespace brm
