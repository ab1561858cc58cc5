// The Steam-command dialog: the line it shows, the box that holds it whole, "Copiar" and keys.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include <string>

#include "core/errors.h"
#include "game/process.h"
#include "modal_script.h"
#include "support/temp_dir.h"
#include "ui/steam_command.h"
#include "update/self_path.h"

namespace brm::ui {
namespace {

using test::ModalScript;

// A command of exactly `n` characters, shaped like the real one: a quoted path without blanks.
QString command_of(int n) {
    const QString tail = QStringLiteral("\" --valheim-path %command%");
    const int path = n - static_cast<int>(tail.size()) - 1;
    return QStringLiteral("\"C:\\") + QString(path - 3, QLatin1Char('a')) + tail;
}

TEST(SteamCommand, QuotesTheRunningExecutableBeforeTheOption) {
    const std::string exe =
        QDir::toNativeSeparators(QString::fromStdString(path_text(updater::executable_path())))
            .toStdString();
    EXPECT_EQ(steam_command(), "\"" + exe + "\" --valheim-path %command%");
}

#ifndef _WIN32
TEST(SteamCommand, AShellReadsThePathBackWhateverItHolds) {
    // Steam's Linux client reads the launch options as a shell does, %command% replaced by
    // the game's command line. The client lies in a folder with every character that acts
    // inside double quotes.
    test::TempDir dir;
    const auto folder = dir / "Juegos $HOME `id` \\ \"raro\"";
    const auto exe = folder / "brasmereclient";
    test::write_file(exe, "#!/bin/sh\nprintf '%s\\n' \"$@\"\n");
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    std::string line = steam_command_for(exe.string());
    EXPECT_EQ(line.rfind("\"", 0), 0u) << line;
    EXPECT_TRUE(line.ends_with("\" --valheim-path %command%")) << line;
    line.replace(line.find("%command%"), 9, "/juego/valheim.x86_64 'dos palabras' -console");
    const auto run = valheim::os::run_capture({"sh", "-c", line}, std::chrono::seconds(20));
    ASSERT_TRUE(run) << line;
    EXPECT_EQ(run->exit_code, 0) << line;
    EXPECT_EQ(run->out, "--valheim-path\n/juego/valheim.x86_64\ndos palabras\n-console\n") << line;
}
#endif

TEST(SteamCommand, TheBoxHoldsTheWholeLineInItsLines) {
    const std::pair<int, int> cases[] = {{40, 2}, {156, 2}, {157, 3}, {234, 3}, {235, 4}};
    for (const auto& [chars, lines] : cases) {
        const QString command = command_of(chars);
        ASSERT_EQ(command.size(), chars);
        SteamCommandDialog dialog(nullptr, std::nullopt, command);
        dialog.show();
        QApplication::processEvents();
        QPlainTextEdit* box = dialog.box();
        EXPECT_EQ(box->toPlainText(), command) << chars;
        EXPECT_TRUE(box->isReadOnly());
        EXPECT_EQ(box->viewport()->height() / box->fontMetrics().lineSpacing(), lines) << chars;
        EXPECT_EQ(box->verticalScrollBar()->maximum(), 0) << chars << ": every line visible";
    }
}

TEST(SteamCommand, CopiarPutsExactlyTheLineOnTheClipboardEveryTime) {
    const QString command = command_of(120);
    SteamCommandDialog dialog(nullptr, std::nullopt, command);
    dialog.show();
    QApplication::clipboard()->setText(QStringLiteral("antes"));
    dialog.copy_button()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), command);
    EXPECT_EQ(dialog.copy_button()->text(), QStringLiteral("Copiado ✓"));
    QApplication::clipboard()->setText(QStringLiteral("otra cosa"));
    dialog.copy_button()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), command);
    EXPECT_EQ(dialog.copy_button()->text(), QStringLiteral("Copiado ✓"));
    EXPECT_TRUE(dialog.isVisible());
}

TEST(SteamCommand, OpensOnCopiarAndReturnDoesNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> greeting;
        QStringList actions;
        int still_open;  // actions after which it was still open
    };
    const Case cases[] = {
        {"greeting, Return then Escape",
         "Hola, Ana. Quedó conectado.",
         {ModalScript::RETURN, ModalScript::ESCAPE},
         1},
        {"no greeting, Listo", std::nullopt, {QStringLiteral("Listo")}, 0},
        {"empty greeting, title-bar close", std::string(), {ModalScript::CLOSE}, 0},
    };
    QWidget parent;
    parent.resize(400, 300);
    parent.show();
    for (const auto& c : cases) {
        QApplication::clipboard()->setText(QStringLiteral("antes"));
        ModalScript script;
        test::DialogView view;
        int still_open = 0;
        script.then(
            "Comando para Steam", c.actions, [&](QWidget* d) { view = test::view_of(d); },
            &still_open);
        show_steam_command(&parent, c.greeting, command_of(100));
        EXPECT_EQ(still_open, c.still_open) << c.name;
        EXPECT_EQ(view.buttons, (QStringList{"Copiar", "Listo"})) << c.name;
        EXPECT_EQ(view.focused, QStringLiteral("Copiar")) << c.name;
        EXPECT_EQ(view.accents, QStringList{"Copiar"}) << c.name;
        EXPECT_EQ(view.labels.value(0), QStringLiteral("Último paso: Steam")) << c.name;
        const bool greeted = view.labels.contains(QStringLiteral("Hola, Ana. Quedó conectado."));
        EXPECT_EQ(greeted, c.greeting && !c.greeting->empty()) << c.name;
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("antes"))
            << c.name << ": nothing copied without Copiar";
    }
}

}  // namespace
}  // namespace brm::ui
