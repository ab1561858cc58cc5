#include <string>

#include "core/errors.h"
#include "store/content.h"

namespace brm::local {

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
}

}  // namespace brm::local
