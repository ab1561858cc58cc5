// The world-name rule on Windows: names Windows cannot hold as a folder or as the start of file
// names are refused before anything is touched; every other name, letters beyond ASCII and
// inner dots included, is kept.
#include <gtest/gtest.h>

#include "store/content.h"

namespace brm::wintest {
namespace {

TEST(WindowsNames, RefusesWhatWindowsCannotHoldAndKeepsTheRest) {
    const struct {
        const char* name;
        bool refused;
    } cases[] = {
        {"CON", true},         {"con", true},       {"NUL.txt", true},   {"Com1", true},
        {"LPT9", true},        {"AUX ", true},      {"Mundo?", true},    {"a<b", true},
        {"a|b", true},         {"a*b", true},       {"a\"b", true},      {"Punto.", true},
        {"Espacio ", true},    {"tab\tx", true},    {"Brasmere", false}, {"CONSOLA", false},
        {"COM10", false},      {"LPT0", false},     {"v1.2", false},     {"Ñandú ᚱ", false},
        {"Mundo de Ana", false},
    };
    for (const auto& c : cases) {
        bool refused = false;
        try {
            local::check_world_name(c.name);
        } catch (const local::WorldNameError& e) {
            refused = true;
            EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
        }
        EXPECT_EQ(refused, c.refused) << "«" << c.name << "»";
    }
}

}  // namespace
}  // namespace brm::wintest
