#include "ui/qt_dialogs.h"

#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "ui/attention.h"
#include "ui/theme.h"
#include "ui/window_front.h"

namespace brm::ui {
namespace {

constexpr QChar ZERO_WIDTH_SPACE(0x200B);

// Floored division, also for a negative numerator (a dialog larger than its parent).
int floor_div(int a, int b) {
    const int q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

QRect screen_area(QWidget* parent) {
    QScreen* screen = nullptr;
    if (parent) {
        screen = QGuiApplication::screenAt(parent->window()->frameGeometry().center());
        if (!screen)
            screen = parent->screen();
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// Escapes "&", which a button label would otherwise take for a shortcut mark.
QString button_text(const std::string& label) {
    return qs(label).replace(QLatin1Char('&'), QLatin1String("&&"));
}

// The dialog of choose(): Return presses only the button that holds the focus (no button is
// ever "default"), Escape closes it without a choice.
class ChoiceDialog final : public QDialog {
public:
    ChoiceDialog(QWidget* parent, const QString& title, const QString& message,
                 const Options& options, const std::optional<std::string>& default_value,
                 const std::optional<std::string>& accent, const flows::SideView* side = nullptr)
        : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                              Qt::WindowStaysOnTopHint) {
        setWindowTitle(title);
        setModal(true);
        setFocusPolicy(Qt::StrongFocus);
        auto* box = new QVBoxLayout(this);
        box->setSizeConstraint(QLayout::SetFixedSize);
        box->setContentsMargins(22, 18, 22, 18);
        box->setSpacing(0);

        auto* heading = new QLabel(title, this);
        heading->setTextFormat(Qt::PlainText);
        theme::set_role(heading, theme::role::SUBTITLE_LABEL);
        box->addWidget(heading, 0, Qt::AlignLeft);
        box->addSpacing(10);
        box->addWidget(wrapped_label(message, MESSAGE_WRAP_PX, this), 0, Qt::AlignLeft);
        box->addSpacing(18);

        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        if (side) {
            // Opens its view over this dialog and leaves the question waiting.
            auto* extra = new QPushButton(button_text(side->label), this);
            extra->setAutoDefault(false);
            extra->setDefault(false);
            connect(extra, &QPushButton::clicked, this, [open = side->open] {
                if (open)
                    open();
            });
            row->addWidget(extra);
            row->addSpacing(16);
        }
        row->addStretch(1);
        for (const auto& option : options) {
            auto* button = new QPushButton(button_text(option.label), this);
            button->setAutoDefault(false);
            button->setDefault(false);
            if (accent && option.value == *accent)
                theme::set_role(button, theme::role::ACCENT_BUTTON);
            connect(button, &QPushButton::clicked, this, [this, value = option.value] {
                chosen_ = value;
                accept();
            });
            row->addWidget(button);
            if (default_value && option.value == *default_value)
                focus_ = button;
        }
        box->addLayout(row);
    }

    std::optional<std::string> chosen() const { return chosen_; }

    // Puts the keyboard focus where the caller asked before the window system activates us.
    void aim_focus() {
        if (focus_)
            focus_->setFocus(Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
    }

protected:
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        aim_focus();
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled())
                button->click();
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);  // Escape rejects
    }

private:
    std::optional<std::string> chosen_;
    QPointer<QPushButton> focus_;
};

}  // namespace

QString qs(const std::string& text) { return QString::fromStdString(text); }
std::string us(const QString& text) { return text.toStdString(); }

QPoint dialog_position(const std::optional<QRect>& parent, const QSize& dialog,
                       const QRect& screen) {
    const QRect base = (parent && parent->width() >= 50) ? *parent : screen;
    int x = base.x() + floor_div(base.width() - dialog.width(), 2);
    int y = base.y() + floor_div(base.height() - dialog.height(), 3);
    // Keep it on the parent's screen; with several monitors that screen may start at negative
    // coordinates, so its edges, not 0, are the limits.
    x = std::max(std::min(x, screen.x() + screen.width() - dialog.width()), screen.x());
    y = std::max(std::min(y, screen.y() + screen.height() - dialog.height()), screen.y());
    return {x, y};
}

void place_over(QWidget* dialog, QWidget* parent) {
    // Fonts and sizes come with the style: polish everything before measuring.
    dialog->ensurePolished();
    if (dialog->layout())
        dialog->layout()->activate();
    dialog->adjustSize();
    std::optional<QRect> frame;
    QSize decoration;
    if (parent && parent->window()->isVisible()) {
        QWidget* top = parent->window();
        frame = top->frameGeometry();
        // Not shown yet, the dialog has no frame: assume the one its parent wears.
        decoration = top->frameGeometry().size() - top->geometry().size();
    }
    dialog->move(dialog_position(frame, dialog->size() + decoration, screen_area(parent)));
}

QString breakable(const QString& text, const QFontMetrics& metrics, int max_width) {
    QString out;
    QString word;
    auto flush = [&] {
        if (metrics.horizontalAdvance(word) <= max_width) {
            out += word;
        } else {
            QString piece;
            for (QChar c : word) {
                piece += c;
                // Not "_": a name such as worlds_local_bkp reads as one word.
                const bool separator = QStringLiteral("/\\-.").contains(c);
                const bool too_long = metrics.horizontalAdvance(piece) > max_width * 3 / 4;
                if (c == QLatin1Char('_') && too_long && piece.size() > 1) {
                    // Where a piece grows too long at a "_", it ends before the "_" rather
                    // than after it (which of the two depends on the fonts).
                    out += piece.chopped(1) + ZERO_WIDTH_SPACE;
                    piece = c;
                } else if (separator || too_long) {
                    out += piece + ZERO_WIDTH_SPACE;
                    piece.clear();
                }
            }
            out += piece;
        }
        word.clear();
    };
    for (QChar c : text) {
        if (c.isSpace()) {
            flush();
            out += c;
        } else {
            word += c;
        }
    }
    flush();
    return out;
}

QLabel* wrapped_label(const QString& text, int max_width, QWidget* parent, const char* role) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    if (role)
        theme::set_role(label, role);
    label->ensurePolished();  // the role's font decides the metrics
    const QFontMetrics metrics(label->font());
    int natural = 0;
    for (const auto& line : text.split(QLatin1Char('\n')))
        natural = std::max(natural, metrics.horizontalAdvance(line));
    label->setText(breakable(text, metrics, max_width));
    label->setWordWrap(true);
    // A word-wrapped label in a fixed-size dialog needs a width to compute its height from.
    label->setFixedWidth(std::min(natural + 2, max_width));
    return label;
}

namespace {

std::optional<std::string> run_choice(QWidget* parent, const std::string& title,
                                      const std::string& message, const Options& options,
                                      const std::optional<std::string>& default_value,
                                      const std::optional<std::string>& accent,
                                      const flows::SideView* side) {
    // Taken before bring_to_front, which un-minimises the window; Windows may still refuse
    // to activate it, and then only the taskbar entry tells the player.
    const bool away = needs_attention(parent ? parent->window() : nullptr);
    bring_to_front(parent);
    // On the heap: a parent deleted while the dialog waits deletes it too, which the guard
    // sees; a dialog on the stack would be freed twice.
    QPointer<ChoiceDialog> dialog =
        new ChoiceDialog(parent ? parent->window() : nullptr, qs(title), qs(message), options,
                         default_value, accent, side);
    place_over(dialog, parent);
    dialog->aim_focus();
    request_attention(parent, away);
    dialog->exec();
    if (!dialog)
        return std::nullopt;  // gone with its parent: no choice was made
    const auto chosen = dialog->chosen();
    delete dialog.data();
    return chosen;
}

}  // namespace

std::optional<std::string> choose(QWidget* parent, const std::string& title,
                                  const std::string& message, const Options& options,
                                  const std::optional<std::string>& default_value,
                                  const std::optional<std::string>& accent) {
    return run_choice(parent, title, message, options, default_value, accent, nullptr);
}

std::optional<std::string> choose(QWidget* parent, const flows::SideView& side,
                                  const std::string& title, const std::string& message,
                                  const Options& options,
                                  const std::optional<std::string>& default_value,
                                  const std::optional<std::string>& accent) {
    return run_choice(parent, title, message, options, default_value, accent, &side);
}

bool confirm(QWidget* parent, const flows::SideView& side, const std::string& title,
             const std::string& message, const std::string& ok, const std::string& cancel) {
    return choose(parent, side, title, message, {{"cancel", cancel}, {"ok", ok}}, "cancel",
                  "ok") == std::optional<std::string>("ok");
}

bool confirm(QWidget* parent, const std::string& title, const std::string& message,
             const std::string& ok, const std::string& cancel) {
    return choose(parent, title, message, {{"cancel", cancel}, {"ok", ok}}, "cancel", "ok") ==
           std::optional<std::string>("ok");
}

void info(QWidget* parent, const std::string& title, const std::string& message) {
    choose(parent, title, message, {{"ok", "Aceptar"}}, "ok", "ok");
}

void error(QWidget* parent, const std::string& title, const std::string& message) {
    choose(parent, "⚠ " + title, message, {{"ok", "Cerrar"}}, "ok", std::nullopt);
}

TkUI::TkUI(QWidget* parent, QWidget* fallback) : parent_(parent), fallback_(fallback) {}

QWidget* TkUI::parent() const { return parent_ ? parent_.data() : fallback_.data(); }

std::optional<std::string> TkUI::choose(const std::string& title, const std::string& message,
                                        const Options& options,
                                        const std::optional<std::string>& default_value,
                                        const std::optional<std::string>& accent) {
    return ui::choose(parent(), title, message, options, default_value, accent);
}

bool TkUI::confirm(const std::string& title, const std::string& message, const std::string& ok,
                   const std::string& cancel) {
    return ui::confirm(parent(), title, message, ok, cancel);
}

std::optional<std::string> TkUI::choose_with(const flows::SideView& side,
                                             const std::string& title,
                                             const std::string& message, const Options& options,
                                             const std::optional<std::string>& default_value,
                                             const std::optional<std::string>& accent) {
    return ui::choose(parent(), side, title, message, options, default_value, accent);
}

bool TkUI::confirm_with(const flows::SideView& side, const std::string& title,
                        const std::string& message, const std::string& ok,
                        const std::string& cancel) {
    return ui::confirm(parent(), side, title, message, ok, cancel);
}

void TkUI::info(const std::string& title, const std::string& message) {
    ui::info(parent(), title, message);
}

void TkUI::error(const std::string& title, const std::string& message) {
    ui::error(parent(), title, message);
}

}  // namespace brm::ui
