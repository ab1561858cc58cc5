// Errors that escape the interface: logged once on "brm.gui", shown once, and the program goes on.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <stdexcept>
#include <string>

#include "core/errors.h"
#include "core/locations.h"
#include "modal_script.h"
#include "support/log_capture.h"
#include "ui/error_hook.h"

namespace brm::ui {
namespace {

int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

struct HookedWindow {
    HookedWindow() {
        root.show();
        install_error_hook(&root);
    }
    QWidget root;
};

TEST(ErrorHook, AThrowingTimerLeavesOneLogLineAndOneDialogAndTheProgramGoesOn) {
    struct Case {
        const char* name;
        std::function<void(std::function<void()>)> schedule;
    };
    const Case cases[] = {
        // The application's notify() is the backstop for a body nobody guarded.
        {"unguarded", [](std::function<void()> body) { QTimer::singleShot(0, body); }},
        {"guarded", [](std::function<void()> body) { QTimer::singleShot(0, guard(body)); }},
    };
    for (const auto& c : cases) {
        HookedWindow window;
        test::LogCapture log;
        test::ModalScript script;
        QStringList message;
        script.then("⚠ Error inesperado", QStringLiteral("Cerrar"),
                    [&](QWidget* d) { message = test::view_of(d).labels; });
        bool later = false;
        c.schedule([] { throw FsError("No se pudo abrir «/x»: no existe."); });
        QTimer::singleShot(50, [&] { later = true; });
        ASSERT_TRUE(test::spin_until([&] { return later && script.pending() == 0; })) << c.name;
        ASSERT_EQ(message.size(), 2) << c.name;
        EXPECT_EQ(message[1].toStdString(), "No se pudo abrir «/x»: no existe.\n\nDetalle en " +
                                                path_text(config::LOG_PATH()));
        EXPECT_EQ(count(log.text(), "ERROR brm.gui: error en la interfaz"), 1) << c.name;
        EXPECT_TRUE(log.contains("FsError: No se pudo abrir")) << c.name;
    }
}

TEST(ErrorHook, AnErrorWhileTheDialogIsOpenIsLoggedButNotShownAgain) {
    HookedWindow window;
    test::LogCapture log;
    test::ModalScript script;
    script.then("⚠ Error inesperado", QStringList{test::ModalScript::NOTHING, QStringLiteral("Cerrar")}, [](QWidget*) {
        QTimer::singleShot(0, [] { throw std::runtime_error("otra vez"); });
    });
    QTimer::singleShot(0, [] { throw std::runtime_error("primera"); });
    ASSERT_TRUE(test::spin_until([&] { return script.pending() == 0 && count(log.text(), "error en la interfaz") == 2; }));
    EXPECT_TRUE(test::spin_until([] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_EQ(script.seen().size(), 1u);
}

}  // namespace
}  // namespace brm::ui
