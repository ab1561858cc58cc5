#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "store/content.h"

namespace brm::local {
#ifdef _WIN32
namespace {

// Whether Windows can hold `name` as a folder and as the start of file names ("{name}.db"):
// no device name (CON, NUL, COM1, …, with or without an extension), none of <>"|?* or control
// characters, no final dot or blank (Windows drops them, so the files would get another name).
bool windows_can_hold(const std::string& name) {
    if (name.back() == '.' || name.back() == ' ')
        return false;
    for (unsigned char c : name) {
        if (c < 32 ||
            std::string_view("<>\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    }
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static const std::array<const char*, 4> plain = {"CON", "PRN", "AUX", "NUL"};
    if (std::find(plain.begin(), plain.end(), stem) != plain.end())
        return false;
    const bool numbered = stem.size() == 4 &&
                          (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
                          stem[3] >= '1' && stem[3] <= '9';
    return !numbered;
}

}  // namespace
#endif

void check_world_name(const std::string& name) {
    // The name becomes one path component and the start of file names: anything that could
    // climb out of the folder, name a drive or cut the text short is refused.
    const bool bad = name.empty() || name == "." || name == ".." ||
                     name.find_first_of(std::string("/\\:\0", 4)) != std::string::npos;
    if (bad) {
        // A NUL would cut the message short where it is shown; it is written as \0.
        std::string shown;
        for (char c : name)
            shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        throw WorldNameError("El nombre de mundo «" + shown +
                             "» no es válido: no puede estar vacío, "
                             "ser «.» o «..», ni contener «/», «\\», «:» o caracteres nulos.");
    }
#ifdef _WIN32
    if (!windows_can_hold(name))
        throw WorldNameError("El nombre de mundo «" + name +
                             "» no es válido en Windows: no puede ser un nombre de dispositivo "
                             "(CON, PRN, AUX, NUL, COM1…COM9, LPT1…LPT9), contener < > \" | ? * "
                             "ni terminar en punto o espacio.");
#endif
}

}  // namespace brm::local
