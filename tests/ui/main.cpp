// One application for the whole test run, made as the program makes it (look, error backstop),
// on the offscreen platform unless told otherwise.

#include <gtest/gtest.h>

#include "ui/app_shell.h"

int main(int argc, char** argv) {
    // gtest_discover_tests runs this binary without the test's environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    auto app = brm::ui::create_application();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
