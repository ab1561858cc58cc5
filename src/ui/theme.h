#pragma once
// The program's one dark look: twelve palette colours, six fonts, the named style roles that
// windows give their widgets (role::ACCENT_BUTTON, ...) and the tags of table rows. Windows name
// roles and tags, never colours: every colour lives here, most in the style sheet that apply()
// installs.

#include <QColor>
#include <QFont>
#include <QString>

#include <map>
#include <string>

class QApplication;
class QWidget;

namespace brm::ui::theme {

// Palette.
inline constexpr const char* BG = "#15120e";
inline constexpr const char* PANEL = "#211c16";
inline constexpr const char* PANEL_2 = "#2b241c";
inline constexpr const char* LINE = "#3a3228";
inline constexpr const char* TEXT = "#ece3d0";
inline constexpr const char* MUTED = "#a4977f";
inline constexpr const char* FAINT = "#6d6252";
inline constexpr const char* EMBER = "#ff7b1c";
inline constexpr const char* EMBER_2 = "#ffab66";
inline constexpr const char* MOSS = "#9dc160";
inline constexpr const char* FROST = "#88c3d8";
inline constexpr const char* BLOOD = "#e5523f";

// Colours that only the roles use.
inline constexpr const char* ACCENT_TEXT = "#1a0d02";
inline constexpr const char* ACCENT_DISABLED_FACE = "#5a3a20";
inline constexpr const char* ACCENT_DISABLED_TEXT = "#2a1a0c";
inline constexpr const char* DANGER_TEXT = "#1d0503";
inline constexpr const char* DANGER_BORDER = "#ff8a7a";
inline constexpr const char* DANGER_HOVER = "#ff7160";
inline constexpr const char* SELECTED_BG = "#4a2a10";
inline constexpr const char* SELECTED_TEXT = "#fff1e0";

// A font as the look names it; families missing on this system are substituted by apply().
struct FontSpec {
    const char* family;
    int points;
    bool bold;
};
inline constexpr FontSpec FONT{"Segoe UI", 10, false};
inline constexpr FontSpec FONT_BOLD{"Segoe UI", 10, true};
inline constexpr FontSpec TITLE{"Georgia", 22, true};
inline constexpr FontSpec SUBTITLE{"Georgia", 15, true};
inline constexpr FontSpec MONO{"Consolas", 9, false};
inline constexpr FontSpec RUNES{"Segoe UI Historic", 16, false};

// The dynamic property that carries a widget's role.
inline constexpr const char* ROLE_PROPERTY = "styleRole";

// The named style roles, the one list of them: windows give them with set_role(), and
// style_sheet() has the rules of each. A role is its name, a point and the base kind it derives
// from ("Accent.TButton" from every button's).
namespace role {
inline constexpr const char* ACCENT_BUTTON = "Accent.TButton";
inline constexpr const char* DANGER_BUTTON = "Danger.TButton";
inline constexpr const char* MUTED_LABEL = "Muted.TLabel";
inline constexpr const char* MONO_LABEL = "Mono.TLabel";
inline constexpr const char* TITLE_LABEL = "Title.TLabel";
inline constexpr const char* SUBTITLE_LABEL = "Subtitle.TLabel";
inline constexpr const char* RUNES_LABEL = "Runes.TLabel";
inline constexpr const char* EMBER_LABEL = "Ember.TLabel";
inline constexpr const char* PANEL_FRAME = "Panel.TFrame";
inline constexpr const char* COMMAND_TEXT = "Command.TText";
// The tray's notification: a panel with an accent edge, its labels on that panel.
inline constexpr const char* NOTIFICATION_FRAME = "Notification.TFrame";
}  // namespace role

// The tags of table rows (the status labels carry them too) and their text colours. Tables give
// a row's colour through their model's foreground role, since a style-sheet colour on rows would
// override it.
namespace tag {
inline constexpr const char* OK = "ok";
inline constexpr const char* INFO = "info";
inline constexpr const char* WARN = "warn";
inline constexpr const char* BAD = "bad";
inline constexpr const char* MUTED = "muted";
}  // namespace tag
inline const std::map<std::string, const char*, std::less<>> TAG_COLORS = {
    {tag::OK, MOSS},   {tag::INFO, FROST},  {tag::WARN, EMBER_2},
    {tag::BAD, BLOOD}, {tag::MUTED, MUTED},
};

// The text colour of rows tagged `tag`, one of TAG_COLORS's (std::out_of_range for another).
QColor tag_color(const std::string& tag);

// The icon and the Runic font, compiled into the program as Qt resources.
inline constexpr const char* ICON_RESOURCE = ":/brm/assets/icon.ico";
inline constexpr const char* RUNES_FONT_RESOURCE = ":/brm/assets/fonts/NotoSansRunic-Regular.ttf";

QColor color(const char* hex);
QFont font(const FontSpec& wanted);

// Gives `widget` the named role, e.g. set_role(button, role::ACCENT_BUTTON). Set it before the
// widget is shown; a later change re-polishes the widget so the new role takes effect.
void set_role(QWidget* widget, const char* role);

// The style sheet of every role, generated from the role table.
QString style_sheet();

// The icon file the program shows as its window icon.
QString icon_path();

// Installs the look on the application: Fusion, the palette, the font substitutions and the
// Runic font, the style sheet and the window icon (`icon`, default icon_path()). An icon that
// cannot be loaded is skipped silently. Call once, right after the application is created and
// before any widget exists.
void apply(QApplication& app, const QString& icon = icon_path());

}  // namespace brm::ui::theme
