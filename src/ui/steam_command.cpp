#include "ui/steam_command.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextLayout>
#include <QTextOption>
#include <QVBoxLayout>

#include <algorithm>

#include "core/errors.h"
#include "ui/qt_dialogs.h"
#include "ui/theme.h"
#include "ui/window_front.h"
#include "update/self_path.h"

namespace brm::ui {
namespace {

constexpr int BOX_COLUMNS = 80;
constexpr int WRAP_PX = 620;

const char* const INSTRUCTION =
    "En Steam: Biblioteca → clic derecho en Valheim → Propiedades → General → Opciones de "
    "lanzamiento. Pegá esta línea tal cual (el %command% lo completa Steam):";
const char* const NOTE =
    "Así, cada vez que toques Jugar en Steam se sincroniza el mundo antes de abrir Valheim, y al "
    "cerrarlo te ofrece subirlo. Si movés el programa de carpeta, volvé a copiar la línea desde "
    "el botón «Comando de Steam».";

// A label that wraps at `width` px like the dialog's paragraphs.
QLabel* paragraph(const char* text, QWidget* parent, const char* role) {
    auto* label = new QLabel(qs(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (role)
        theme::set_role(label, role);
    label->setFixedWidth(WRAP_PX);
    return label;
}

// Whether `text` wrapped at word boundaries in BOX_COLUMNS characters of `font` takes at most
// `lines` lines. A path breaks after each "\\", so word wrapping may need a line more than the
// box has; the box then wraps anywhere, which always fits, and no part of the line is hidden.
bool word_wrap_fits(const QString& text, const QFont& font, int lines) {
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int count = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(metrics.horizontalAdvance(QLatin1Char('0')) * BOX_COLUMNS);
        ++count;
    }
    layout.endLayout();
    return count <= lines;
}

// The read-only command box, sized in characters and lines of its own font.
QPlainTextEdit* command_box(const QString& command, QWidget* parent) {
    auto* box = new QPlainTextEdit(parent);
    theme::set_role(box, theme::role::COMMAND_TEXT);
    box->setReadOnly(true);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setFrameShape(QFrame::NoFrame);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    box->document()->setDocumentMargin(0);
    box->setPlainText(command);
    box->ensurePolished();  // the role's font and padding decide the size
    box->setWordWrapMode(word_wrap_fits(command, box->font(), command_box_lines(command))
                             ? QTextOption::WrapAtWordBoundaryOrAnywhere
                             : QTextOption::WrapAnywhere);
    const QFontMetrics metrics(box->font());
    const QSize inner(metrics.horizontalAdvance(QLatin1Char('0')) * BOX_COLUMNS + 2,
                      metrics.lineSpacing() * command_box_lines(command) + 2);
    box->resize(400, 200);
    const QSize chrome = box->size() - box->contentsRect().size();
    // Stretched across the dialog: at least 80 characters wide, exactly its lines high.
    box->setMinimumWidth(inner.width() + chrome.width());
    box->setFixedHeight(inner.height() + chrome.height());
    return box;
}

}  // namespace

std::string steam_command() {
    return steam_command_for(path_text(updater::executable_path()));
}

std::string steam_command_for(const std::string& exe) {
    std::string quoted = us(QDir::toNativeSeparators(qs(exe)));
#ifndef _WIN32
    // Steam's Linux client reads launch options as a POSIX shell does: inside double quotes
    // these four characters would still act unless escaped. Windows paths cannot hold them.
    std::string escaped;
    for (char c : quoted) {
        if (c == '"' || c == '\\' || c == '$' || c == '`')
            escaped += '\\';
        escaped += c;
    }
    quoted = std::move(escaped);
#endif
    return "\"" + quoted + "\" --valheim-path %command%";
}

int command_box_lines(const QString& command) {
    const auto n = static_cast<int>(command.toUcs4().size());
    return std::max(2, (n + 77) / 78);
}

SteamCommandDialog::SteamCommandDialog(QWidget* parent, const std::optional<std::string>& greeting,
                                       const QString& command)
    : FormDialog(parent, QStringLiteral("Comando para Steam"), false), command_(command) {
    auto* column = new QVBoxLayout(this);
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->setContentsMargins(22, 18, 22, 18);
    column->setSpacing(0);

    auto* heading = new QLabel(QStringLiteral("Último paso: Steam"), this);
    theme::set_role(heading, theme::role::SUBTITLE_LABEL);
    column->addWidget(heading, 0, Qt::AlignLeft);
    if (greeting && !greeting->empty()) {
        column->addSpacing(4);
        column->addWidget(wrapped_label(qs(*greeting), WRAP_PX, this, theme::role::EMBER_LABEL), 0,
                          Qt::AlignLeft);
    }
    column->addSpacing(12);
    column->addWidget(paragraph(INSTRUCTION, this, nullptr), 0, Qt::AlignLeft);
    column->addSpacing(8);
    box_ = command_box(command, this);
    column->addWidget(box_);
    column->addSpacing(10);
    column->addWidget(paragraph(NOTE, this, theme::role::MUTED_LABEL), 0, Qt::AlignLeft);
    column->addSpacing(16);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    copy_ = new QPushButton(QStringLiteral("Copiar"), this);
    theme::set_role(copy_, theme::role::ACCENT_BUTTON);
    auto* done = new QPushButton(QStringLiteral("Listo"), this);
    row->addWidget(copy_);
    row->addWidget(done);
    column->addLayout(row);
    disarm_default_buttons();

    connect(copy_, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(command_);
        copy_->setText(QStringLiteral("Copiado ✓"));
    });
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
}

void SteamCommandDialog::showEvent(QShowEvent* event) {
    FormDialog::showEvent(event);
    copy_->setFocus(Qt::OtherFocusReason);
}

void show_steam_command(QWidget* parent, const std::optional<std::string>& greeting,
                        const std::optional<QString>& command) {
    bring_to_front(parent);
    // On the heap, watched: its parent may be deleted while it waits.
    QPointer<SteamCommandDialog> dialog = new SteamCommandDialog(
        parent ? parent->window() : nullptr, greeting, command ? *command : qs(steam_command()));
    dialog->exec();
    delete dialog.data();
}

}  // namespace brm::ui
