#include "ui/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <vector>

namespace brm::theme {
namespace {

// The properties of one button role; the base role has no name.
struct ButtonRole {
    const char* name;
    const char* face;
    const char* text;
    const char* border;
    bool bold;
    const char* face_disabled;
    const char* face_hover;
    const char* text_disabled;
};

// Focused or under the pointer, every button's border is the accent.
const std::vector<ButtonRole> BUTTON_ROLES = {
    {nullptr, PANEL, TEXT, LINE, false, BG, PANEL_2, FAINT},
    {"Accent.TButton", EMBER, ACCENT_TEXT, EMBER_2, true, ACCENT_DISABLED_FACE, EMBER_2,
     ACCENT_DISABLED_TEXT},
    {"Danger.TButton", BLOOD, DANGER_TEXT, DANGER_BORDER, true, BLOOD, DANGER_HOVER, FAINT},
};

// A label role: its colour and font, each optional.
struct LabelRole {
    const char* name;
    const char* text;
    const FontSpec* font;
};

const std::vector<LabelRole> LABEL_ROLES = {
    {"Muted.TLabel", MUTED, nullptr},  {"Mono.TLabel", MUTED, &MONO},
    {"Title.TLabel", nullptr, &TITLE}, {"Subtitle.TLabel", nullptr, &SUBTITLE},
    {"Runes.TLabel", EMBER, &RUNES},   {"Ember.TLabel", EMBER, nullptr},
};

QString css_font(const FontSpec& f) {
    return QStringLiteral("font-family: \"%1\"; font-size: %2pt; font-weight: %3;")
        .arg(QLatin1String(f.family))
        .arg(f.points)
        .arg(f.bold ? QStringLiteral("bold") : QStringLiteral("normal"));
}

QString selector(const char* kind, const char* role) {
    if (!role)
        return QLatin1String(kind);
    return QStringLiteral("%1[%2=\"%3\"]")
        .arg(QLatin1String(kind), QLatin1String(ROLE_PROPERTY), QLatin1String(role));
}

// Every state of a button role gets its own rule under the role's selector, so a role's state
// values always outrank its base role's (the attribute adds specificity), and a disabled button
// keeps its disabled colours under the pointer.
QString button_rules(const ButtonRole& r) {
    const QString s = selector("QPushButton", r.name);
    QString out;
    out += QStringLiteral("%1 { background-color: %2; color: %3; border: 1px solid %4; "
                          "padding: 7px 12px; outline: none; %5 }\n")
               .arg(s, r.face, r.text, r.border, css_font(r.bold ? FONT_BOLD : FONT));
    out += QStringLiteral("%1:hover { background-color: %2; border-color: %3; }\n")
               .arg(s, r.face_hover, EMBER);
    out += QStringLiteral("%1:focus { border-color: %2; }\n").arg(s, EMBER);
    out += QStringLiteral("%1:disabled, %1:disabled:hover { background-color: %2; color: %3; "
                          "border-color: %4; }\n")
               .arg(s, r.face_disabled, r.text_disabled, r.border);
    return out;
}

QString label_rules() {
    QString out = QStringLiteral("QLabel { background-color: %1; color: %2; }\n").arg(BG, TEXT);
    for (const auto& r : LABEL_ROLES) {
        QString props;
        if (r.text)
            props += QStringLiteral("color: %1; ").arg(r.text);
        if (r.font)
            props += css_font(*r.font);
        out += QStringLiteral("%1 { %2 }\n").arg(selector("QLabel", r.name), props);
    }
    return out;
}

// Tables: only the selected state carries colours, because a colour on ::item would override
// the per-row text colour that the model gives through its foreground role.
QString table_rules() {
    QString out;
    out += QStringLiteral("QTreeView { background-color: %1; alternate-background-color: %1; "
                          "color: %2; border: 1px solid %3; outline: none; %4 }\n")
               .arg(PANEL, TEXT, LINE, css_font(FONT));
    out += QStringLiteral("QTreeView::item { height: 30px; border: none; }\n");
    out += QStringLiteral("QTreeView::item:selected { background-color: %1; color: %2; }\n")
               .arg(SELECTED_BG, SELECTED_TEXT);
    out += QStringLiteral("QHeaderView { background-color: %1; border: none; }\n").arg(BG);
    out += QStringLiteral("QHeaderView::section { background-color: %1; color: %2; "
                          "border: none; border-right: 1px solid %3; border-bottom: 1px solid "
                          "%3; padding: 6px; %4 }\n")
               .arg(BG, MUTED, LINE, css_font(MONO));
    out += QStringLiteral("QHeaderView::section:hover { background-color: %1; }\n").arg(PANEL);
    return out;
}

QString field_rules() {
    QString out;
    out += QStringLiteral("QLineEdit { background-color: %1; color: %2; border: 1px solid %3; "
                          "padding: 6px; selection-background-color: %4; selection-color: %5; }\n")
               .arg(PANEL, TEXT, LINE, SELECTED_BG, SELECTED_TEXT);
    out += QStringLiteral("QLineEdit:focus { border-color: %1; }\n").arg(EMBER);
    // Masked text shows "•" (U+2022) as the web panel does, whatever the style's own choice.
    out += QStringLiteral("QLineEdit { lineedit-password-character: 8226; }\n");
    out += QStringLiteral("QLineEdit:read-only { background-color: %1; color: %2; }\n")
               .arg(PANEL, EMBER_2);
    out += QStringLiteral("QSpinBox { background-color: %1; color: %2; border: 1px solid %3; "
                          "padding: 4px; selection-background-color: %4; selection-color: %5; }\n")
               .arg(PANEL, TEXT, LINE, SELECTED_BG, SELECTED_TEXT);
    out += QStringLiteral("QSpinBox:focus { border-color: %1; }\n").arg(EMBER);
    out += QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; border: 1px solid "
                          "%3; selection-background-color: %4; selection-color: %5; }\n")
               .arg(PANEL, TEXT, LINE, SELECTED_BG, SELECTED_TEXT);
    const QString command = selector("QPlainTextEdit", "Command.TText");
    out += QStringLiteral("%1 { color: %2; padding: 8px 10px; %3 }\n")
               .arg(command, EMBER_2, css_font(MONO));
    out += QStringLiteral("%1:focus { border-color: %2; }\n").arg(command, EMBER);
    return out;
}

QString chrome_rules() {
    QString out;
    out += QStringLiteral("QDialog, QMainWindow { background-color: %1; }\n").arg(BG);
    out += QStringLiteral("%1 { background-color: %2; }\n")
               .arg(selector("QFrame", "Panel.TFrame"), PANEL);
    out += QStringLiteral("QProgressBar { background-color: %1; border: 1px solid %2; "
                          "max-height: 10px; min-height: 10px; color: transparent; }\n")
               .arg(PANEL, LINE);
    out += QStringLiteral("QProgressBar::chunk { background-color: %1; }\n").arg(EMBER);
    out += QStringLiteral("QTabWidget::pane { border: 1px solid %1; background-color: %2; "
                          "top: -1px; }\n")
               .arg(LINE, BG);
    out += QStringLiteral("QTabBar { margin-top: 4px; }\n");
    out += QStringLiteral("QTabBar::tab { background-color: %1; color: %2; padding: 6px 14px; "
                          "border: 1px solid %3; }\n")
               .arg(PANEL, MUTED, LINE);
    out += QStringLiteral("QTabBar::tab:selected { background-color: %1; color: %2; "
                          "border-bottom-color: %1; }\n")
               .arg(BG, EMBER);
    for (const char* dir : {"vertical", "horizontal"}) {
        const bool v = QLatin1String(dir) == QLatin1String("vertical");
        out += QStringLiteral("QScrollBar:%1 { background-color: %2; border: 1px solid %3; "
                              "%4: 14px; margin: 0; }\n")
                   .arg(QLatin1String(dir), BG, LINE, v ? "width" : "height");
        out += QStringLiteral("QScrollBar::handle:%1 { background-color: %2; border: 1px solid "
                              "%3; %4: 24px; }\n")
                   .arg(QLatin1String(dir), PANEL, LINE, v ? "min-height" : "min-width");
        out += QStringLiteral("QScrollBar::add-line:%1, QScrollBar::sub-line:%1 { border: none; "
                              "background: none; %2: 0px; }\n")
                   .arg(QLatin1String(dir), v ? "height" : "width");
        out += QStringLiteral("QScrollBar::add-page:%1, QScrollBar::sub-page:%1 "
                              "{ background: none; }\n")
                   .arg(QLatin1String(dir));
    }
    out += QStringLiteral("QToolTip { background-color: %1; color: %2; border: 1px solid %3; "
                          "padding: 4px; }\n")
               .arg(PANEL, TEXT, LINE);
    out += QStringLiteral("QMenu { background-color: %1; color: %2; border: 1px solid %3; }\n")
               .arg(PANEL, TEXT, LINE);
    out += QStringLiteral("QMenu::item:selected { background-color: %1; color: %2; }\n")
               .arg(SELECTED_BG, SELECTED_TEXT);
    return out;
}

QPalette make_palette() {
    QPalette p;
    auto set = [&p](QPalette::ColorRole role, const char* hex) {
        p.setColor(QPalette::All, role, color(hex));
    };
    set(QPalette::Window, BG);
    set(QPalette::WindowText, TEXT);
    set(QPalette::Base, PANEL);
    set(QPalette::AlternateBase, PANEL);
    set(QPalette::Text, TEXT);
    set(QPalette::Button, PANEL);
    set(QPalette::ButtonText, TEXT);
    set(QPalette::Highlight, SELECTED_BG);
    set(QPalette::HighlightedText, SELECTED_TEXT);
    set(QPalette::ToolTipBase, PANEL);
    set(QPalette::ToolTipText, TEXT);
    set(QPalette::PlaceholderText, FAINT);
    set(QPalette::Link, EMBER);
    set(QPalette::Light, BG);
    set(QPalette::Midlight, BG);
    set(QPalette::Dark, BG);
    set(QPalette::Mid, LINE);
    set(QPalette::Shadow, BG);
    p.setColor(QPalette::Disabled, QPalette::WindowText, color(FAINT));
    p.setColor(QPalette::Disabled, QPalette::Text, color(FAINT));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, color(FAINT));
    return p;
}

// The Windows families of the look, mapped to what Debian and most Linux desktops have. Noto
// Sans comes first for Segoe UI: its widths are close, where DejaVu Sans runs a tenth wider.
void substitute_fonts() {
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"),
                               {QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"),
                                QStringLiteral("Liberation Sans")});
    QFont::insertSubstitutions(QStringLiteral("Georgia"),
                               {QStringLiteral("DejaVu Serif"), QStringLiteral("Noto Serif"),
                                QStringLiteral("Liberation Serif")});
    QFont::insertSubstitutions(QStringLiteral("Consolas"),
                               {QStringLiteral("DejaVu Sans Mono"),
                                QStringLiteral("Noto Sans Mono"),
                                QStringLiteral("Liberation Mono")});
    // The shipped font covers the monogram wherever the Windows family is missing.
    const int id = QFontDatabase::addApplicationFont(QLatin1String(RUNES_FONT_RESOURCE));
    const QStringList shipped = id >= 0 ? QFontDatabase::applicationFontFamilies(id)
                                        : QStringList{QStringLiteral("Noto Sans Runic")};
    QFont::insertSubstitutions(QLatin1String(RUNES.family), shipped);
}

}  // namespace

QColor color(const char* hex) { return QColor(QLatin1String(hex)); }

QFont font(const FontSpec& wanted) {
    QFont f(QLatin1String(wanted.family));
    f.setPointSize(wanted.points);
    f.setBold(wanted.bold);
    return f;
}

void set_role(QWidget* widget, const char* role) {
    widget->setProperty(ROLE_PROPERTY, QLatin1String(role));
    // A polished widget keeps its old rules until it is polished again.
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
        widget->update();
    }
}

QString style_sheet() {
    QString out = chrome_rules();
    out += label_rules();
    for (const auto& r : BUTTON_ROLES)
        out += button_rules(r);
    out += table_rules();
    out += field_rules();
    return out;
}

QString icon_path() { return QLatin1String(ICON_RESOURCE); }

void apply(QApplication& app, const QString& icon) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(make_palette());
    substitute_fonts();
    app.setFont(font(FONT));
    app.setStyleSheet(style_sheet());
    // A missing or broken icon leaves the platform's default, without a word.
    QIcon loaded(icon);
    if (!loaded.availableSizes().isEmpty())
        app.setWindowIcon(loaded);
}

}  // namespace brm::theme
