#include "ui/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include <vector>

namespace brm::ui::theme {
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
    {role::ACCENT_BUTTON, EMBER, ACCENT_TEXT, EMBER_2, true, ACCENT_DISABLED_FACE, EMBER_2,
     ACCENT_DISABLED_TEXT},
    {role::DANGER_BUTTON, BLOOD, DANGER_TEXT, DANGER_BORDER, true, BLOOD, DANGER_HOVER, FAINT},
};

// A label role: its colour and font, each optional.
struct LabelRole {
    const char* name;
    const char* text;
    const FontSpec* font;
};

const std::vector<LabelRole> LABEL_ROLES = {
    {role::MUTED_LABEL, MUTED, nullptr},  {role::MONO_LABEL, MUTED, &MONO},
    {role::TITLE_LABEL, nullptr, &TITLE}, {role::SUBTITLE_LABEL, nullptr, &SUBTITLE},
    {role::RUNES_LABEL, EMBER, &RUNES},   {role::EMBER_LABEL, EMBER, nullptr},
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
    // Every spin box, the settings' own QAbstractSpinBox subclass included: a QSpinBox rule
    // would not reach it. The arrows are the style's (Look below), in TEXT.
    out += QStringLiteral(
               "QAbstractSpinBox { background-color: %1; color: %2; border: 1px solid "
               "%3; padding: 4px; selection-background-color: "
               "%4; selection-color: %5; }\n")
               .arg(PANEL, TEXT, LINE, SELECTED_BG, SELECTED_TEXT);
    out += QStringLiteral("QAbstractSpinBox:focus { border-color: %1; }\n").arg(EMBER);
    out += QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; border: 1px solid "
                          "%3; selection-background-color: %4; selection-color: %5; }\n")
               .arg(PANEL, TEXT, LINE, SELECTED_BG, SELECTED_TEXT);
    const QString command = selector("QPlainTextEdit", role::COMMAND_TEXT);
    out += QStringLiteral("%1 { color: %2; padding: 8px 10px; %3 }\n")
               .arg(command, EMBER_2, css_font(MONO));
    out += QStringLiteral("%1:focus { border-color: %2; }\n").arg(command, EMBER);
    return out;
}

QString chrome_rules() {
    QString out;
    out += QStringLiteral("QDialog, QMainWindow { background-color: %1; }\n").arg(BG);
    out += QStringLiteral("%1 { background-color: %2; }\n")
               .arg(selector("QFrame", role::PANEL_FRAME), PANEL);
    // Styled as a whole: a label on it shows the panel, not the labels' own background.
    const QString notification = selector("QWidget", role::NOTIFICATION_FRAME);
    out += QStringLiteral("%1 { background: %2; border: 1px solid %3; "
                          "border-left: 4px solid %4; }\n")
               .arg(notification, PANEL, LINE, EMBER);
    out += QStringLiteral("%1 QLabel { background: transparent; }\n").arg(notification);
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
    out += QStringLiteral("QToolTip { background-color: %1; color: %2; border: 1px solid %3; "
                          "padding: 4px; }\n")
               .arg(PANEL, TEXT, LINE);
    out += QStringLiteral("QMenu { background-color: %1; color: %2; border: 1px solid %3; }\n")
               .arg(PANEL, TEXT, LINE);
    out += QStringLiteral("QMenu::item:selected { background-color: %1; color: %2; }\n")
               .arg(SELECTED_BG, SELECTED_TEXT);
    return out;
}

// The arrow primitives the look draws itself: which way each points, and whether it is a spin
// box's (TEXT, a fixed size) or any other's (MUTED, as large as its rect allows).
struct ArrowPart {
    QStyle::PrimitiveElement element;
    Qt::ArrowType to;
    bool spin;
};
constexpr ArrowPart ARROW_PARTS[] = {
    {QStyle::PE_IndicatorSpinUp, Qt::UpArrow, true},
    {QStyle::PE_IndicatorSpinPlus, Qt::UpArrow, true},
    {QStyle::PE_IndicatorSpinDown, Qt::DownArrow, true},
    {QStyle::PE_IndicatorSpinMinus, Qt::DownArrow, true},
    {QStyle::PE_IndicatorArrowUp, Qt::UpArrow, false},
    {QStyle::PE_IndicatorArrowDown, Qt::DownArrow, false},
    {QStyle::PE_IndicatorArrowLeft, Qt::LeftArrow, false},
    {QStyle::PE_IndicatorArrowRight, Qt::RightArrow, false},
};

// Fusion with the small parts that a style sheet cannot draw without images of its own: the
// check-box indicator (Fusion's border is darker than our background), the spin-box arrows and
// every arrow of a scroll bar, header or menu, in the palette's colours.
class Look final : public QProxyStyle {
public:
    Look() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_IndicatorCheckBox) {
            check_box(option, painter);
            return;
        }
        for (const ArrowPart& a : ARROW_PARTS) {
            if (a.element != element)
                continue;
            const char* hex = !(option->state & State_Enabled) ? FAINT : a.spin ? TEXT : MUTED;
            arrow(painter, option->rect, a.to, hex, a.spin ? SPIN_ARROW_PX : 0);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    // Scroll bars are drawn here rather than by the style sheet, which would need images for
    // their arrows.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        if (control == CC_ScrollBar) {
            if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
                scroll_bar(bar, painter, widget);
                return;
            }
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_ScrollBarExtent)
            return SCROLL_BAR_PX;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

private:
    static constexpr int SCROLL_BAR_PX = 14;

    // Trough BG, thumb and arrow buttons PANEL (PANEL_2 under the pointer), borders LINE,
    // arrows MUTED (FAINT where the bar cannot move that way).
    void scroll_bar(const QStyleOptionSlider* bar, QPainter* painter, const QWidget* widget) const {
        const bool vertical = bar->orientation == Qt::Vertical;
        const bool enabled = (bar->state & State_Enabled) && bar->maximum > bar->minimum;
        auto box = [&](const QRect& r, bool hover) {
            painter->fillRect(r, color(hover ? PANEL_2 : PANEL));
            painter->setPen(color(LINE));
            painter->drawRect(r.adjusted(0, 0, -1, -1));
        };
        painter->save();
        painter->fillRect(bar->rect, color(BG));
        painter->setPen(color(LINE));
        painter->drawRect(bar->rect.adjusted(0, 0, -1, -1));
        const auto hovered = [&](SubControl part) {
            return (bar->state & State_MouseOver) && (bar->activeSubControls & part);
        };
        struct Button {
            SubControl part;
            Qt::ArrowType to;
            bool can_move;
        };
        const Button buttons[] = {
            {SC_ScrollBarSubLine, vertical ? Qt::UpArrow : Qt::LeftArrow,
             bar->sliderValue > bar->minimum},
            {SC_ScrollBarAddLine, vertical ? Qt::DownArrow : Qt::RightArrow,
             bar->sliderValue < bar->maximum},
        };
        for (const auto& b : buttons) {
            const QRect r = subControlRect(CC_ScrollBar, bar, b.part, widget);
            if (r.isEmpty())
                continue;
            box(r, enabled && hovered(b.part));
            arrow(painter, r, b.to, enabled && b.can_move ? MUTED : FAINT);
        }
        if (enabled) {
            const QRect thumb = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
            if (!thumb.isEmpty())
                box(thumb, hovered(SC_ScrollBarSlider));
        }
        painter->restore();
    }

    // The spin box hands its arrows a rect smaller than its buttons: a fixed size reads better.
    static constexpr int SPIN_ARROW_PX = 7;

    // A solid triangle `side` px across (at most what `area` holds when 0) and half as deep,
    // centred in `area`, pointing `to`.
    static void arrow(QPainter* painter, const QRect& area, Qt::ArrowType to, const char* hex,
                      int side = 0) {
        const bool flat = to == Qt::UpArrow || to == Qt::DownArrow;
        const int across = flat ? area.width() : area.height();
        const int deep = flat ? area.height() : area.width();
        if (side <= 0)
            side = std::max(4, std::min({8, across - 4, 2 * (deep - 2)}));
        const QPointF c = QRectF(area).center();
        const qreal h = side / 2.0, q = side / 4.0;
        QPolygonF shape;
        switch (to) {
            case Qt::UpArrow:
                shape << QPointF(c.x() - h, c.y() + q) << QPointF(c.x() + h, c.y() + q)
                      << QPointF(c.x(), c.y() - q);
                break;
            case Qt::DownArrow:
                shape << QPointF(c.x() - h, c.y() - q) << QPointF(c.x() + h, c.y() - q)
                      << QPointF(c.x(), c.y() + q);
                break;
            case Qt::LeftArrow:
                shape << QPointF(c.x() + q, c.y() - h) << QPointF(c.x() + q, c.y() + h)
                      << QPointF(c.x() - q, c.y());
                break;
            default:
                shape << QPointF(c.x() - q, c.y() - h) << QPointF(c.x() - q, c.y() + h)
                      << QPointF(c.x() + q, c.y());
                break;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(color(hex));
        painter->drawPolygon(shape);
        painter->restore();
    }

    // The box on PANEL with a MUTED border that reads on the dark background (EMBER under
    // the pointer or with the focus), and an EMBER tick when checked.
    static void check_box(const QStyleOption* option, QPainter* painter) {
        const bool enabled = option->state & State_Enabled;
        const bool lit = enabled && (option->state & (State_MouseOver | State_HasFocus));
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(color(!enabled ? FAINT : lit ? EMBER : MUTED), 1));
        painter->setBrush(color(enabled ? PANEL : BG));
        painter->drawRect(box);
        const QColor mark = color(enabled ? EMBER : FAINT);
        if (option->state & State_On) {
            QPen pen(mark, std::max(1.5, box.width() / 7.0));
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            const qreal x = box.x(), y = box.y(), w = box.width(), h = box.height();
            painter->drawPolyline(QPolygonF{QPointF(x + w * 0.22, y + h * 0.52),
                                            QPointF(x + w * 0.42, y + h * 0.72),
                                            QPointF(x + w * 0.78, y + h * 0.30)});
        } else if (option->state & State_NoChange) {
            const qreal inset = box.width() / 4.0;
            painter->fillRect(
                box.adjusted(inset, box.height() * 0.42, -inset, -box.height() * 0.42), mark);
        }
        painter->restore();
    }
};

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

QColor tag_color(const std::string& tag) { return color(TAG_COLORS.at(tag)); }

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
    app.setStyle(new Look);
    app.setPalette(make_palette());
    substitute_fonts();
    app.setFont(font(FONT));
    app.setStyleSheet(style_sheet());
    // A missing or broken icon leaves the platform's default, without a word.
    QIcon loaded(icon);
    if (!loaded.availableSizes().isEmpty())
        app.setWindowIcon(loaded);
}

}  // namespace brm::ui::theme
