#pragma once
// Every question and message the program puts to the player: one modal dialog built by
// choose(), with confirm(), info() and error() as its fixed forms, and TkUI, the dialog
// interface of the flows bound to one parent window. UI thread only; each call returns once its
// dialog has closed, running a nested event loop meanwhile (timers and the Runner go on).

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>
#include <string>

#include "sync/dialogs.h"

class QFontMetrics;
class QLabel;
class QWidget;

namespace brm::ui {

using flows::Option;
using flows::Options;

// The widest a dialog's message grows before it wraps.
inline constexpr int MESSAGE_WRAP_PX = 520;

// Where a dialog of `dialog` size goes over a parent whose frame is `parent` (nullopt when it
// cannot be read): centred horizontally, a third of the free height above it (both quotients
// floored). A parent narrower than 50 px counts as unreadable: the screen stands in for it.
// The result is then kept inside `screen`, the available area of the parent's screen (its left
// and top edges win when the dialog is larger than the screen).
QPoint dialog_position(const std::optional<QRect>& parent, const QSize& dialog,
                       const QRect& screen);

// Moves `dialog` (laid out, not necessarily shown) to dialog_position over `parent`.
void place_over(QWidget* dialog, QWidget* parent);

// `text` with invisible break opportunities inside every word wider than `max_width`, so a long
// path without blanks still wraps (after separators first, anywhere when that is not enough,
// but never right after "_").
QString breakable(const QString& text, const QFontMetrics& metrics, int max_width);

// A plain-text, word-wrapped label of width min(natural width, max_width), so that a fixed-size
// dialog computes its height right. `role` may be null (an ordinary label).
QLabel* wrapped_label(const QString& text, int max_width, QWidget* parent,
                      const char* role = nullptr);

// The modal dialog: heading and message, one button per option (left to right; the last at the
// right edge), the `accent` option in the accent style, the keyboard focus on `default_value`'s
// button or else on the dialog itself. Return presses the focused button (nothing when no
// button has the focus); Escape and the title-bar close give nullopt. `parent` is brought to
// the front first; a null parent makes a dialog of its own, centred on the primary screen.
std::optional<std::string> choose(QWidget* parent, const std::string& title,
                                  const std::string& message, const Options& options,
                                  const std::optional<std::string>& default_value = {},
                                  const std::optional<std::string>& accent = {});

// choose() with `side` as an extra button at the left end of the row: pressing it runs
// side.open (which opens its own view over the dialog) and leaves the question open.
std::optional<std::string> choose(QWidget* parent, const flows::SideView& side,
                                  const std::string& title, const std::string& message,
                                  const Options& options,
                                  const std::optional<std::string>& default_value = {},
                                  const std::optional<std::string>& accent = {});

// confirm() with the side button of choose() above.
bool confirm(QWidget* parent, const flows::SideView& side, const std::string& title,
             const std::string& message, const std::string& ok = "Aceptar",
             const std::string& cancel = "Cancelar");

// Cancel left and focused, the accent ok button at the right edge; true only for ok.
bool confirm(QWidget* parent, const std::string& title, const std::string& message,
             const std::string& ok = "Aceptar", const std::string& cancel = "Cancelar");

// One accent "Aceptar" button, focused.
void info(QWidget* parent, const std::string& title, const std::string& message);

// One ordinary "Cerrar" button, focused; title and heading read "⚠ {title}".
void error(QWidget* parent, const std::string& title, const std::string& message);

// The flows' dialog interface over one window. When that window is gone (a closed restore
// window), dialogs open over `fallback` instead, and over no window when both are gone.
class TkUI final : public flows::Dialogs {
public:
    explicit TkUI(QWidget* parent, QWidget* fallback = nullptr);

    // The window dialogs open over now.
    QWidget* parent() const;

    std::optional<std::string> choose(const std::string& title, const std::string& message,
                                      const Options& options,
                                      const std::optional<std::string>& default_value = {},
                                      const std::optional<std::string>& accent = {}) override;
    bool confirm(const std::string& title, const std::string& message,
                 const std::string& ok = "Aceptar",
                 const std::string& cancel = "Cancelar") override;
    std::optional<std::string> choose_with(const flows::SideView& side, const std::string& title,
                                           const std::string& message, const Options& options,
                                           const std::optional<std::string>& default_value = {},
                                           const std::optional<std::string>& accent = {}) override;
    bool confirm_with(const flows::SideView& side, const std::string& title,
                      const std::string& message, const std::string& ok = "Aceptar",
                      const std::string& cancel = "Cancelar") override;
    void info(const std::string& title, const std::string& message) override;
    void error(const std::string& title, const std::string& message) override;

private:
    QPointer<QWidget> parent_;
    QPointer<QWidget> fallback_;
};

// UTF-8 text of ours as a QString, and back.
QString qs(const std::string& text);
std::string us(const QString& text);

}  // namespace brm::ui
