// One application for the whole test run, made as the program makes it (look, error backstop),
// on the offscreen platform unless told otherwise.

#include <gtest/gtest.h>

#include <QDir>
#include <QFontDatabase>

#include "ui/app_shell.h"

int main(int argc, char** argv) {
    // gtest_discover_tests runs this binary without the test's environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    auto app = brm::ui::create_application();
    // Qt's offscreen platform on Windows knows no font of the system, only those a program
    // loads: the run names a folder of them.
    const QDir fonts(qEnvironmentVariable("BRM_TEST_FONTS"));
    if (qEnvironmentVariableIsSet("BRM_TEST_FONTS"))
        for (const QString& file : fonts.entryList({QStringLiteral("*.ttf")}, QDir::Files))
            QFontDatabase::addApplicationFont(fonts.filePath(file));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
