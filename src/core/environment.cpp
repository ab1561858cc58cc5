#include "core/environment.h"

#include <cstdlib>
#include <string>

namespace brm {

std::optional<std::filesystem::path> env_path(const char* name) {
#ifdef _WIN32
    std::wstring wide(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = _wgetenv(wide.c_str());
#else
    const char* value = std::getenv(name);
#endif
    if (!value || !*value)
        return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace brm
