// The look as a player sees it: colours read back from rendered widgets, per role and state.

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyleOption>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <memory>
#include <string>

#include "core/config.h"
#include "core/memory_store.h"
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

// A shown, active window holding the widgets of one test.
struct Stage {
    Stage() {
        window.setLayout(new QHBoxLayout);
        window.resize(420, 120);
    }
    void show() {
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
        QTest::mouseMove(button, button->rect().center());
    else
        QTest::mouseMove(&stage.window, QPoint(1, 1));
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
    QTest::mouseMove(&stage.window, QPoint(1, 1));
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
// way and FAINT where it cannot.
TEST(ScrollBarLook, ArrowButtonsAtBothEnds) {
    QScrollBar bar(Qt::Vertical);
    bar.setRange(0, 100);
    bar.resize(bar.sizeHint().width(), 200);
    bar.show();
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
