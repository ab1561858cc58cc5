// The look as a player sees it: colours read back from rendered widgets, per role and state.

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyleOption>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QWindow>

#include <memory>
#include <optional>
#include <string>

#include "core/config.h"
#include "core/memory_store.h"
#include "modal_script.h"
#include "support/temp_dir.h"
#include "ui/settings_dialog.h"
#include "ui/theme.h"

namespace brm::ui::theme {
namespace {

QImage render(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

QColor at(const QImage& img, int x, int y) { return QColor(img.pixel(x, y)); }

// Glyph stems are drawn at full coverage, so a text colour shows up as exact pixels.
bool shows(const QImage& img, const QColor& c, QRect area = {}) {
    if (area.isNull())
        area = img.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (QColor(img.pixel(x, y)) == c)
                return true;
    return false;
}

std::string hex(const QColor& c) { return c.name().toStdString(); }

// Sees the pointer's moves into and inside a window, and whether one came to `target` (global,
// within a pixel of rounding). A move into the window from outside may come as its entry alone
// (Qt's windows platform reports it so).
class PointerSeen final : public QObject {
public:
    explicit PointerSeen(QPoint target) : target_(target) {}
    bool arrived = false;
    std::optional<QPoint> last;  // the last place seen

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter) {
            const QPoint at = static_cast<QSinglePointEvent*>(event)->globalPosition().toPoint();
            arrived = arrived || (at - target_).manhattanLength() <= 2;
            last = at;
        }
        return false;
    }

private:
    QPoint target_;
};

// Puts the pointer in the screen's far corner, away from the windows of these tests (which
// open near the top left), before one is shown: a window shown under the pointer is entered
// at once, and offscreen no later move takes that back.
void park_pointer() {
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight() - QPoint(2, 2));
    QApplication::processEvents();
}

// Puts the pointer on `pos` of `widget` and waits until its window has seen it there. On Qt's
// windows platform this moves the system's own pointer, which the system reports later, and
// Qt reports a move into a window as the entry alone and no move to the place where it last
// saw the pointer (as in the test before, in a window of the same place). So the pointer
// enters beside the place, steps closer, then onto it, farther than rounding each time, and
// each step is awaited. Offscreen every move comes at once.
void move_pointer(QWidget* widget, QPoint pos) {
    QWindow* window = widget->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    for (const QPoint step : {pos + QPoint(8, 8), pos + QPoint(4, 4), pos}) {
        const QPoint target = widget->mapToGlobal(step);
        PointerSeen seen(target);
        window->installEventFilter(&seen);
        QTest::mouseMove(widget, step);
        EXPECT_TRUE(test::spin_until([&] { return seen.arrived; }))
            << "el puntero no llegó a " << target.x() << "," << target.y() << "; lo último: "
            << (seen.last ? std::to_string(seen.last->x()) + "," + std::to_string(seen.last->y())
                          : std::string("nada"));
        window->removeEventFilter(&seen);
    }
}

// A shown, active window holding the widgets of one test.
struct Stage {
    Stage() {
        window.setLayout(new QHBoxLayout);
        window.resize(420, 120);
        window.move(40, 40);
    }
    void show() {
        park_pointer();
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    QWidget window;
};

struct ButtonCase {
    const char* role;  // null: an ordinary button
    bool enabled;
    bool hover;
    bool focus;
    const char* face;
    const char* text;
    const char* border;
};

void PrintTo(const ButtonCase& c, std::ostream* os) {
    *os << (c.role ? c.role : "TButton") << (c.enabled ? "" : " disabled") << (c.hover ? " hover" : "")
        << (c.focus ? " focus" : "");
}

class ButtonLook : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(ButtonLook, FaceTextAndBorderFollowTheRoleAndState) {
    const auto& c = GetParam();
    Stage stage;
    auto* other = new QPushButton("otro", &stage.window);  // holds the focus otherwise
    auto* button = new QPushButton("Probar y guardar", &stage.window);
    stage.window.layout()->addWidget(other);
    stage.window.layout()->addWidget(button);
    if (c.role)
        set_role(button, c.role);
    stage.show();
    button->setEnabled(c.enabled);
    (c.focus ? button : other)->setFocus();
    if (c.hover)
        move_pointer(button, button->rect().center());
    else
        move_pointer(&stage.window, QPoint(1, 1));
    ASSERT_EQ(button->hasFocus(), c.focus);

    const QImage img = render(button);
    const int mid = img.height() / 2;
    EXPECT_EQ(hex(at(img, 3, 3)), c.face) << "fondo";
    EXPECT_EQ(hex(at(img, 0, mid)), c.border) << "borde";
    EXPECT_TRUE(shows(img, color(c.text))) << "texto " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Roles, ButtonLook,
    ::testing::Values(
        ButtonCase{nullptr, true, false, false, PANEL, TEXT, LINE},
        ButtonCase{nullptr, true, true, false, PANEL_2, TEXT, EMBER},
        ButtonCase{nullptr, true, false, true, PANEL, TEXT, EMBER},
        // Disabled beats the pointer.
        ButtonCase{nullptr, false, true, false, BG, FAINT, LINE},
        ButtonCase{"Accent.TButton", true, false, false, EMBER, ACCENT_TEXT, EMBER_2},
        ButtonCase{"Accent.TButton", true, true, false, EMBER_2, ACCENT_TEXT, EMBER},
        ButtonCase{"Accent.TButton", true, false, true, EMBER, ACCENT_TEXT, EMBER},
        ButtonCase{"Accent.TButton", false, false, false, ACCENT_DISABLED_FACE,
                   ACCENT_DISABLED_TEXT, EMBER_2},
        ButtonCase{"Accent.TButton", false, true, false, ACCENT_DISABLED_FACE,
                   ACCENT_DISABLED_TEXT, EMBER_2},
        ButtonCase{"Danger.TButton", true, false, false, BLOOD, DANGER_TEXT, DANGER_BORDER},
        ButtonCase{"Danger.TButton", true, true, false, DANGER_HOVER, DANGER_TEXT, EMBER},
        ButtonCase{"Danger.TButton", false, false, false, BLOOD, FAINT, DANGER_BORDER}));

TEST(TableLook, ASelectedRowShowsTheSelectionColoursWhateverItsTag) {
    QStandardItemModel model(2, 2);
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 2; ++col) {
            auto* item = new QStandardItem(QStringLiteral("Mundo %1").arg(row));
            item->setForeground(color(row == 0 ? MOSS : BLOOD));
            model.setItem(row, col, item);
        }
    QTreeView tree;
    tree.setModel(&model);
    tree.setRootIsDecorated(false);
    tree.resize(400, 200);
    tree.show();
    tree.selectionModel()->select(model.index(0, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QImage img = render(tree.viewport());
    const QRect selected = tree.visualRect(model.index(0, 0));
    const QRect unselected = tree.visualRect(model.index(1, 0));

    EXPECT_EQ(selected.height(), 30);
    EXPECT_EQ(hex(at(img, selected.right() - 2, selected.center().y())), SELECTED_BG);
    EXPECT_TRUE(shows(img, color(SELECTED_TEXT), selected));
    EXPECT_FALSE(shows(img, color(MOSS), selected)) << "la etiqueta no tiñe la fila elegida";
    EXPECT_EQ(hex(at(img, unselected.right() - 2, unselected.center().y())), PANEL);
    EXPECT_TRUE(shows(img, color(BLOOD), unselected)) << "la fila sin elegir lleva su color";

    tree.selectionModel()->clearSelection();
    EXPECT_TRUE(shows(render(tree.viewport()), color(MOSS), selected))
        << "la misma fila, ya sin elegir, muestra el color de su etiqueta";
}

TEST(TabLook, TheSelectedTabIsEmberOnBackground) {
    QTabWidget tabs;
    tabs.addTab(new QWidget, QStringLiteral("  En esta PC  "));
    tabs.addTab(new QWidget, QStringLiteral("  En el servidor  "));
    tabs.resize(400, 200);
    tabs.show();
    auto* bar = tabs.findChild<QTabBar*>();
    ASSERT_NE(bar, nullptr);
    const QImage img = render(bar);
    const QRect first = bar->tabRect(0);
    const QRect second = bar->tabRect(1);
    EXPECT_EQ(hex(at(img, first.left() + 3, first.top() + 3)), BG);
    EXPECT_TRUE(shows(img, color(EMBER), first));
    EXPECT_EQ(hex(at(img, second.left() + 3, second.top() + 3)), PANEL);
    EXPECT_TRUE(shows(img, color(MUTED), second));
}

TEST(LabelLook, RolesGiveTheirColourAndFont) {
    struct Case {
        const char* role;
        const char* text;
        int points;
    };
    for (const Case& c : {Case{"Muted.TLabel", MUTED, FONT.points},
                          Case{"Mono.TLabel", MUTED, MONO.points},
                          Case{"Ember.TLabel", EMBER, FONT.points},
                          Case{"Title.TLabel", TEXT, TITLE.points},
                          Case{"Subtitle.TLabel", TEXT, SUBTITLE.points}}) {
        QLabel label(QStringLiteral("Brasmere Hola"));
        set_role(&label, c.role);
        label.show();
        const QImage img = render(&label);
        EXPECT_EQ(hex(at(img, 0, 0)), BG) << c.role;
        EXPECT_TRUE(shows(img, color(c.text))) << c.role;
        EXPECT_EQ(label.font().pointSize(), c.points) << c.role;
    }
}

TEST(LabelLook, TheMonogramHasGlyphsForItsRunes) {
    QLabel label(QStringLiteral("ᛒᚱᛗ"));
    set_role(&label, "Runes.TLabel");
    label.show();
    const QFontMetrics metrics(label.font());
    for (char32_t rune : {U'ᛒ', U'ᚱ', U'ᛗ'})
        EXPECT_TRUE(metrics.inFontUcs4(rune)) << QFontInfo(label.font()).family().toStdString();
    EXPECT_TRUE(shows(render(&label), color(EMBER)));
}

TEST(LabelLook, ARoleChangedAfterShowingTakesEffect) {
    QLabel label(QStringLiteral("Jugando ahora: Ana"));
    label.show();
    ASSERT_TRUE(shows(render(&label), color(TEXT)));
    set_role(&label, "Ember.TLabel");
    EXPECT_TRUE(shows(render(&label), color(EMBER)));
}

// The settings' own spin box is a QAbstractSpinBox subclass, which a QSpinBox rule misses.
TEST(FieldLook, TheSettingsSpinBoxWearsTheFieldColoursAndTheAccentFocus) {
    test::TempDir dir;
    config::Config cfg(std::make_shared<test::MemoryStore>(), dir / "config.json");
    ui::SettingsDialog dialog(nullptr, cfg);
    auto* keep = dialog.top()->findChild<QAbstractSpinBox*>(QStringLiteral("keep"));
    ASSERT_NE(keep, nullptr);
    ASSERT_EQ(qobject_cast<QSpinBox*>(keep), nullptr) << "the case this test is about";
    dialog.top()->show();
    dialog.top()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.top()));
    dialog.top()->findChild<QLineEdit*>(QStringLiteral("server"))->setFocus();

    QImage img = render(keep);
    const int mid = img.height() / 2;
    EXPECT_EQ(hex(at(img, 0, mid)), LINE) << "borde";
    EXPECT_EQ(hex(at(img, 3, 3)), PANEL) << "fondo";
    EXPECT_TRUE(shows(img, color(TEXT), QRect(img.width() - 22, 0, 22, img.height())))
        << "las flechas en TEXT";
    keep->setFocus();
    ASSERT_TRUE(keep->hasFocus());
    img = render(keep);
    EXPECT_EQ(hex(at(img, 0, mid)), EMBER) << "borde con el foco";
    dialog.top()->close();
}

// An unticked box reads on the dark background; a ticked one shows the accent.
TEST(FieldLook, CheckBoxesShowOnTheBackgroundTickedOrNot) {
    Stage stage;
    auto* off = new QCheckBox(QStringLiteral("Avisarme"), &stage.window);
    auto* on = new QCheckBox(QStringLiteral("Ícono en la bandeja"), &stage.window);
    on->setChecked(true);
    auto* other = new QPushButton(QStringLiteral("otro"), &stage.window);  // holds the focus
    stage.window.layout()->addWidget(off);
    stage.window.layout()->addWidget(on);
    stage.window.layout()->addWidget(other);
    stage.show();
    other->setFocus();
    move_pointer(&stage.window, QPoint(1, 1));
    for (auto* box : {off, on}) {
        SCOPED_TRACE(box->text().toStdString());
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator =
            box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        const QImage img = render(box);
        EXPECT_TRUE(shows(img, color(MUTED), indicator)) << "borde visible";
        EXPECT_EQ(shows(img, color(EMBER), indicator), box->isChecked()) << "tilde";
    }
}

// The scroll bars have their arrow buttons, the arrows MUTED where the bar can still move that
// way and FAINT where it cannot. The bar sits in a window, as in a table (a window of its own
// would be widened to the narrowest window Windows allows), with the pointer away from it.
TEST(ScrollBarLook, ArrowButtonsAtBothEnds) {
    QWidget window;
    auto& bar = *new QScrollBar(Qt::Vertical, &window);  // the window's
    bar.setRange(0, 100);
    bar.setGeometry(0, 0, bar.sizeHint().width(), 200);
    window.resize(bar.width() + 60, bar.height());
    window.move(40, 40);
    park_pointer();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const int w = bar.width();
    const QRect top(0, 0, w, w), bottom(0, bar.height() - w, w, w);
    struct Case {
        int value;
        bool up, down;  // which arrows are MUTED
    } cases[] = {{50, true, true}, {0, false, true}, {100, true, false}};
    for (const auto& c : cases) {
        bar.setValue(c.value);
        const QImage img = render(&bar);
        EXPECT_EQ(shows(img, color(MUTED), top), c.up) << c.value;
        EXPECT_EQ(shows(img, color(MUTED), bottom), c.down) << c.value;
        EXPECT_EQ(shows(img, color(FAINT), top), !c.up) << c.value;
        EXPECT_EQ(hex(at(img, 2, top.bottom() - 2)), PANEL) << "botón";
    }
}

TEST(Icon, AMissingIconIsSkippedSilently) {
    auto* app = qApp;
    const QIcon before = QApplication::windowIcon();
    apply(*static_cast<QApplication*>(app), QStringLiteral("/no/existe/icon.ico"));
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), before.cacheKey());
    apply(*static_cast<QApplication*>(app));  // back to the program's own look
}

}  // namespace
}  // namespace brm::ui::theme
