// The modal dialogs as a player meets them: buttons, focus, keys, placement, and the nested
// event loop that keeps flows and timers going while a dialog waits.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

#include "modal_script.h"
#include "sync/flow.h"
#include "sync/runner.h"
#include "ui/qt_dialogs.h"
#include "ui/qt_scheduler.h"
#include "ui/window_front.h"

namespace brm::ui {
namespace {

using test::ModalScript;
using Result = std::optional<std::string>;

// A parent window on screen for the dialogs of one test.
struct Parent {
    Parent() {
        window.resize(600, 400);
        window.move(100, 80);
        window.show();
    }
    QWidget window;
};

// One form of the dialog and what a player sees and gets from it.
struct FormCase {
    const char* name;
    std::function<Result(QWidget*)> open;
    QString title;
    QStringList buttons;
    QString focused;  // empty: the window itself holds the focus
    QStringList accents;
    Result on_return, on_escape, on_close;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

Result as_result(bool ok) { return ok ? Result("ok") : Result(); }

std::vector<FormCase> form_cases() {
    const Options three{{"a", "Bajar la del servidor"}, {"b", "Subir la mía"}, {"c", "Cancelar"}};
    return {
        {"choose",
         [=](QWidget* p) { return choose(p, "Cambió en los dos lados", "¿Qué hago?", three, "b", "a"); },
         "Cambió en los dos lados", {"Bajar la del servidor", "Subir la mía", "Cancelar"},
         "Subir la mía", {"Bajar la del servidor"}, Result("b"), {}, {}},
        {"choose_default_is_accent",
         [=](QWidget* p) { return choose(p, "Elegí", "Texto", three, "a", "a"); },
         "Elegí", {"Bajar la del servidor", "Subir la mía", "Cancelar"},
         "Bajar la del servidor", {"Bajar la del servidor"}, Result("a"), {}, {}},
        {"choose_without_default",
         [=](QWidget* p) { return choose(p, "Sin foco", "Texto", three); },
         "Sin foco", {"Bajar la del servidor", "Subir la mía", "Cancelar"}, "", {},
         // Return does nothing: the dialog stays until Escape.
         std::nullopt, {}, {}},
        {"confirm",
         [](QWidget* p) { return as_result(confirm(p, "Hay algo en curso", "¿Cerrar igual?", "Cerrar igual", "Esperar")); },
         "Hay algo en curso", {"Esperar", "Cerrar igual"}, "Esperar", {"Cerrar igual"},
         std::nullopt, std::nullopt, std::nullopt},
        {"info",
         [](QWidget* p) { info(p, "Subida", "«Mundo» ya está en el servidor."); return Result("ok"); },
         "Subida", {"Aceptar"}, "Aceptar", {"Aceptar"}, Result("ok"), Result("ok"), Result("ok")},
        {"error",
         [](QWidget* p) { error(p, "No se pudo bajar", "Falló."); return Result("ok"); },
         "⚠ No se pudo bajar", {"Cerrar"}, "Cerrar", {}, Result("ok"), Result("ok"), Result("ok")},
    };
}

class DialogForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(DialogForms, ButtonsFocusAndKeysAsThePlayerSeesThem) {
    const auto& c = GetParam();
    Parent parent;
    for (const QString& action : {ModalScript::RETURN, ModalScript::ESCAPE, ModalScript::CLOSE}) {
        ModalScript script;
        test::DialogView view;
        int still_open = 0;
        // Without a focused button Return does nothing: Escape then closes the dialog.
        const bool return_ignored = action == ModalScript::RETURN && c.focused.isEmpty();
        script.then(c.title, return_ignored ? QStringList{action, ModalScript::ESCAPE} : QStringList{action},
                    [&](QWidget* d) { view = test::view_of(d); }, &still_open);
        const Result got = c.open(&parent.window);
        EXPECT_EQ(still_open, return_ignored ? 1 : 0);
        EXPECT_EQ(view.buttons, c.buttons) << c.name;
        EXPECT_EQ(view.focused, c.focused) << c.name;
        EXPECT_EQ(view.focus_on_window, c.focused.isEmpty()) << c.name;
        EXPECT_EQ(view.accents, c.accents) << c.name;
        ASSERT_FALSE(view.labels.isEmpty());
        EXPECT_EQ(view.labels.front(), c.title) << "el encabezado repite el título";
        const Result want = action == ModalScript::RETURN   ? c.on_return
                            : action == ModalScript::ESCAPE ? c.on_escape
                                                            : c.on_close;
        EXPECT_EQ(got, want) << c.name << " " << action.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, DialogForms, ::testing::ValuesIn(form_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DialogPosition, CentresWithAThirdAboveAndStaysOnTheScreen) {
    struct Case {
        const char* name;
        std::optional<QRect> parent;
        QSize dialog;
        QRect screen;
        QPoint want;
    };
    const QRect screen(0, 0, 1920, 1040);
    const Case cases[] = {
        {"parent", QRect(100, 100, 1020, 580), {400, 200}, screen, {410, 226}},
        // Floored: (580 - 201) / 3 = 126.33, (1020 - 401) / 2 = 309.5.
        {"odd sizes floor", QRect(100, 100, 1020, 580), {401, 201}, screen, {409, 226}},
        {"no geometry", std::nullopt, {400, 200}, screen, {760, 280}},
        {"narrow parent", QRect(700, 300, 49, 40), {400, 200}, screen, {760, 280}},
        // A dialog larger than its parent: floored negative offsets, never above the screen.
        {"larger than parent", QRect(10, 5, 300, 100), {500, 400}, screen, {0, 0}},
        {"larger, inside", QRect(300, 300, 300, 100), {500, 400}, screen, {200, 200}},
        {"parent off screen", QRect(3000, 2000, 600, 400), {400, 200}, screen, {1520, 840}},
        // A second monitor left of the primary starts at negative coordinates.
        {"monitor at the left", QRect(-1800, 100, 1000, 600), {400, 200},
         QRect(-1920, 0, 1920, 1080), {-1500, 233}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dialog_position(c.parent, c.dialog, c.screen), c.want) << c.name;
}

TEST(DialogPlacement, TheDialogOpensOverItsParent) {
    Parent parent;
    ModalScript script;
    QRect dialog;
    script.then("Subida", QStringLiteral("Aceptar"), [&](QWidget* d) { dialog = d->frameGeometry(); });
    info(&parent.window, "Subida", "Listo.");
    const QRect p = parent.window.frameGeometry();
    EXPECT_LE(std::abs(dialog.center().x() - p.center().x()), 1);
    EXPECT_NEAR(dialog.top() - p.top(), (p.height() - dialog.height()) / 3, 1);
}

TEST(DialogMessage, ALongPathWithoutBlanksWrapsInsideTheDialog) {
    Parent parent;
    const std::string path = "/home/jugador/.local/share/Brasmere/worlds_local_bkp/"
                             "MundoConUnNombreMuyLargoQueNoTieneEspacios_20240501_181500_2/"
                             "MundoConUnNombreMuyLargoQueNoTieneEspacios.db";
    ModalScript script;
    QLabel* message = nullptr;
    int dialog_width = 0;
    script.then("⚠ No se pudo restaurar", QStringLiteral("Cerrar"), [&](QWidget* d) {
        dialog_width = d->width();
        for (auto* l : d->findChildren<QLabel*>())
            if (l->text().contains(QStringLiteral("Mundo")))
                message = l;
        ASSERT_NE(message, nullptr);
        EXPECT_LE(message->width(), MESSAGE_WRAP_PX);
        EXPECT_GT(message->height(), 2 * message->fontMetrics().height()) << "se partió en líneas";
        EXPECT_GE(message->height(), message->heightForWidth(message->width()));
        // Breaks come after "/" (and "\\", "-", "."), never after "_": a folder name such as
        // worlds_local_bkp stays whole.
        EXPECT_TRUE(message->text().contains(QStringLiteral("worlds_local_bkp")))
            << message->text().toStdString();
        EXPECT_FALSE(message->text().contains(QStringLiteral("_") + QChar(0x200B)));
    });
    error(&parent.window, "No se pudo restaurar", "No pude mover " + path);
    EXPECT_LT(dialog_width, MESSAGE_WRAP_PX + 80);
}

// Where a word too long for the line is cut depends on the fonts (Linux's or Windows'): a word
// of alternating letters and "_" meets every width's cut on either, and none falls after "_".
TEST(DialogMessage, AWordTooLongForTheLineIsNeverCutRightAfterAnUnderscore) {
    const QString word = QStringLiteral("ab_").repeated(60);
    const QFontMetrics metrics(QApplication::font());
    for (int width = 40; width <= 120; width += 4) {
        SCOPED_TRACE(width);
        const QString out = breakable(word, metrics, width);
        ASSERT_NE(out, word) << "the word was cut";
        EXPECT_FALSE(out.contains(QStringLiteral("_") + QChar(0x200B)));
        EXPECT_EQ(QString(out).remove(QChar(0x200B)), word);
        for (const QString& piece : out.split(QChar(0x200B)))
            EXPECT_LE(metrics.horizontalAdvance(piece), width) << piece.toStdString();
    }
}

TEST(DialogMessage, AShortMessageKeepsItsNaturalWidth) {
    Parent parent;
    ModalScript script;
    int width = 0;
    script.then("Al día", QStringLiteral("Aceptar"), [&](QWidget* d) {
        for (auto* l : d->findChildren<QLabel*>())
            if (l->text().startsWith(QStringLiteral("Ya")))
                width = l->width();
    });
    info(&parent.window, "Al día", "Ya tenés la última.");
    EXPECT_GT(width, 0);
    EXPECT_LT(width, 250);
}

TEST(BringToFront, AMinimisedParentIsRestoredBeforeTheDialogOpens) {
    Parent parent;
    parent.window.showMinimized();
    ModalScript script;
    bool minimised_when_open = true;
    script.then("Subida", QStringLiteral("Aceptar"),
                [&](QWidget*) { minimised_when_open = parent.window.isMinimized(); });
    info(&parent.window, "Subida", "Listo.");
    EXPECT_FALSE(minimised_when_open);
}

TEST(BringToFront, ThePulseOfAWindowClosedMeanwhileDoesNothing) {
    auto* window = new QWidget;
    window->show();
    bring_to_front(window);
    delete window;  // before the 400 ms reset
    bool later = false;
    QTimer::singleShot(FRONT_PULSE_MS + 100, [&] { later = true; });
    EXPECT_TRUE(test::spin_until([&] { return later; }));
    bring_to_front(nullptr);
}

TEST(TkUIFallback, DialogsOfAClosedWindowOpenOverTheFallback) {
    Parent main;
    auto* restore = new QWidget;
    restore->show();
    TkUI ui(restore, &main.window);
    EXPECT_EQ(ui.parent(), restore);
    delete restore;
    EXPECT_EQ(ui.parent(), &main.window);
    ModalScript script;
    QWidget* owner = nullptr;
    script.then("Restaurado", QStringLiteral("Aceptar"), [&](QWidget* d) { owner = d->parentWidget(); });
    ui.info("Restaurado", "Listo.");
    EXPECT_EQ(owner, &main.window);
}

TEST(NestedLoop, AFlowAsksThroughTheRealDialogWhileTimersAndWorkersGoOn) {
    Parent parent;
    QtScheduler scheduler;
    flows::Runner runner(scheduler);
    TkUI ui(&parent.window);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);

    int ticks_when_shown = -1;
    std::optional<std::string> answer;
    bool done = false;
    auto flow = [&]() -> flows::Flow<std::string> {
        co_await flows::work([] { return 1; });
        const bool ok = co_await flows::ask(
            [&] { return ui.confirm("¿Restaurar?", "¿Seguro?", "Sí, restaurar"); });
        const int n = co_await flows::work([] { return 2; });
        co_return std::string(ok ? "ok" : "no") + std::to_string(n);
    };
    ModalScript script;
    script.then("¿Restaurar?", ModalScript::NOTHING, [&](QWidget* d) {
        ticks_when_shown = ticks;
        // Answer later, from inside the dialog's own loop.
        QTimer::singleShot(150, d, [d] { test::button_labelled(d, QStringLiteral("Sí, restaurar"))->click(); });
    });
    ASSERT_TRUE(runner.start(flow(), [&](std::optional<std::string> r, std::exception_ptr) {
        answer = r;
        done = true;
    }));
    ASSERT_TRUE(test::spin_until([&] { return done; }));
    EXPECT_EQ(answer, std::optional<std::string>("ok2"));
    EXPECT_GE(ticks_when_shown, 0);
    EXPECT_GT(ticks, ticks_when_shown + 5) << "el temporizador siguió mientras el diálogo esperaba";
}

}  // namespace
}  // namespace brm::ui
