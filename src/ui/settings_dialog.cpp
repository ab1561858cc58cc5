#include "ui/settings_dialog.h"

#include <QAbstractSpinBox>
#include <QDir>
#include <QEventLoop>
#include <QGridLayout>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <climits>
#include <exception>
#include <memory>
#include <thread>

#include "core/errors.h"
#include "server/api.h"
#include "ui/qt_dialogs.h"
#include "ui/error_hook.h"
#include "ui/form_dialog.h"
#include "ui/screen_fit.h"
#include "ui/steam_command.h"
#include "ui/theme.h"
#include "ui/window_front.h"

namespace brm::ui {
namespace {

constexpr int KEEP_ARROW_MAX = 200;
constexpr int NOTE_WRAP_PX = 600;

// A spin box whose text is free: the arrows step within 0..200, but whatever the player types
// stays as typed, so that parse_keep_count decides (a typed 500 is saved as 500).
class KeepSpinBox final : public QAbstractSpinBox {
public:
    KeepSpinBox(int value, QWidget* parent) : QAbstractSpinBox(parent) {
        lineEdit()->setText(QString::number(value));
        setAccelerated(true);
    }

    void stepBy(int steps) override {
        const int now = std::clamp(parse_keep_count(text()), 0, KEEP_ARROW_MAX);
        lineEdit()->setText(QString::number(std::clamp(now + steps, 0, KEEP_ARROW_MAX)));
    }

    QValidator::State validate(QString&, int&) const override { return QValidator::Acceptable; }

protected:
    StepEnabled stepEnabled() const override {
        const int now = parse_keep_count(text());
        StepEnabled on = StepNone;
        if (now > 0)
            on |= StepDownEnabled;
        if (now < KEEP_ARROW_MAX)
            on |= StepUpEnabled;
        return on;
    }
};

// What the connection test found: the identity, or the ApiError's message as the problem, or
// any other error.
struct TestOutcome {
    std::optional<api::Identity> me;
    std::optional<std::string> problem;
    std::exception_ptr other;
};

// Runs Api(server, token, timeout).me() on a worker thread and waits for it in a local event
// loop that paints and serves timers but takes no input, as if the window were blocked.
TestOutcome test_connection(const std::string& server, const std::string& token, int timeout) {
    struct Shared {
        TestOutcome outcome;
        std::atomic<bool> done{false};
    };
    auto shared = std::make_shared<Shared>();
    std::thread worker([shared, server, token, timeout] {
        try {
            shared->outcome.me = api::Api(server, token, timeout).me();
        } catch (const api::ApiError& e) {
            shared->outcome.problem = e.what();
        } catch (...) {
            shared->outcome.other = std::current_exception();
        }
        shared->done = true;
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (shared->done)
            loop.quit();
    });
    poll.start(15);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    return std::move(shared->outcome);
}

// The wait cursor over `widget` for as long as the object lives.
class WaitCursor {
public:
    explicit WaitCursor(QWidget* widget) : widget_(widget) { widget_->setCursor(Qt::WaitCursor); }
    ~WaitCursor() {
        if (widget_)
            widget_->unsetCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    QPointer<QWidget> widget_;
};

QString native(const std::filesystem::path& path) {
    return QDir::toNativeSeparators(qs(path_text(path)));
}

QLabel* plain_label(const QString& text, QWidget* parent, const char* role = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (role)
        theme::set_role(label, role);
    return label;
}

QLineEdit* entry(const QString& text, const char* name, QWidget* parent) {
    auto* field = new QLineEdit(text, parent);
    field->setObjectName(QLatin1String(name));
    field->setCursorPosition(0);  // a long path shows its beginning
    return field;
}

}  // namespace

std::vector<DesktopSwitch> desktop_switches(const config::Config& cfg) {
    return {
        {"tray_icon", "Ícono en la bandeja del sistema", cfg.tray_icon()},
        {"notify_sessions", "Avisarme cuando alguien empieza o deja de jugar",
         cfg.notify_sessions()},
        {"notify_client_update", "Avisarme cuando hay una versión nueva del cliente",
         cfg.notify_client_update()},
        {"taskbar_attention", "Llamar la atención en la barra de tareas si hay una pregunta",
         cfg.taskbar_attention()},
    };
}

void set_desktop_switch(config::Config& cfg, const std::string& key, bool on) {
    if (key == "tray_icon")
        cfg.set_tray_icon(on);
    else if (key == "notify_sessions")
        cfg.set_notify_sessions(on);
    else if (key == "notify_client_update")
        cfg.set_notify_client_update(on);
    else if (key == "taskbar_attention")
        cfg.set_taskbar_attention(on);
}

int parse_keep_count(const QString& text) {
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    const QString t = text.trimmed();
    if (!integer.match(t).hasMatch())
        return config::DEFAULT_KEEP_LOCAL_BACKUPS;
    if (t.startsWith(QLatin1Char('-')))
        return 0;
    bool ok = false;
    const qlonglong n = t.toLongLong(&ok);
    if (!ok || n > INT_MAX)
        return INT_MAX;  // more digits than any count: never prune, as the player meant
    return static_cast<int>(n);
}

SettingsDialog::SettingsDialog(QWidget* parent, config::Config& cfg, bool first_run,
                               SettingsOptions options)
    : cfg_(cfg), first_run_(first_run), options_(std::move(options)) {
    build(parent);
}

SettingsDialog::~SettingsDialog() {
    delete top_.data();
}

void SettingsDialog::build(QWidget* parent) {
    auto* top = new FormDialog(parent ? parent->window() : nullptr,
                               QStringLiteral("Configurar Brasmere"), true);
    top_ = top;
    auto* outer = new QVBoxLayout(top);
    outer->setSizeConstraint(QLayout::SetFixedSize);
    outer->setContentsMargins(22, 18, 22, 18);
    outer->setSpacing(0);
    // Everything above the buttons, which scrolls on a screen too short for it.
    auto* form = new QWidget(top);
    auto* grid = new QGridLayout(form);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(1, 1);

    auto* heading = plain_label(QStringLiteral("Configurar"), top, theme::role::SUBTITLE_LABEL);
    grid->addWidget(heading, 0, 0, 1, 3, Qt::AlignLeft);
    auto* hint =
        plain_label(first_run_ ? QStringLiteral("Pegá los datos que te pasó el admin del servidor.")
                               : QStringLiteral("Servidor, token y dónde está tu Valheim."),
                    top, theme::role::MUTED_LABEL);
    hint->setContentsMargins(0, 2, 0, 14);
    grid->addWidget(hint, 1, 0, 1, 3, Qt::AlignLeft);

    // Rows 2 to 5 have 5 px above and below; the labels keep 12 px to their fields.
    auto row_label = [&](const QString& text, int row) {
        auto* label = plain_label(text, top);
        label->setContentsMargins(0, 5, 12, 5);
        grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    };
    auto add_field = [&](QWidget* field, int row, int column, int span) {
        auto* cell = new QHBoxLayout;
        cell->setContentsMargins(0, 5, 0, 5);
        cell->addWidget(field);
        grid->addLayout(cell, row, column, 1, span);
    };
    auto side_button = [&](const QString& text, int row) {
        auto* button = new QPushButton(text, top);
        auto* cell = new QHBoxLayout;
        cell->setContentsMargins(8, 5, 0, 5);
        cell->addWidget(button);
        grid->addLayout(cell, row, 2);
        return button;
    };

    row_label(QStringLiteral("Servidor"), 2);
    server_ = entry(qs(cfg_.server_url()), "server", top);
    server_->setMinimumWidth(server_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 54);
    add_field(server_, 2, 1, 2);

    row_label(QStringLiteral("Token"), 3);
    token_entry_ = entry(qs(cfg_.token()), "token", top);
    token_entry_->setEchoMode(QLineEdit::Password);
    add_field(token_entry_, 3, 1, 1);
    QPushButton* show_token = side_button(QStringLiteral("Ver"), 3);

    row_label(QStringLiteral("valheim.exe"), 4);
    valheim_ = entry(QDir::toNativeSeparators(qs(cfg_.valheim_path())), "valheim", top);
    add_field(valheim_, 4, 1, 1);
    QPushButton* browse_button = side_button(QStringLiteral("Buscar…"), 4);

    row_label(QStringLiteral("Backups locales\npor mundo (esta PC)"), 5);
    auto* keep = new KeepSpinBox(cfg_.keep_local_backups(), top);
    keep->setObjectName(QStringLiteral("keep"));
    keep->ensurePolished();
    keep->setFixedWidth(keep->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 6 + 34);
    keep_ = keep;
    auto* keep_cell = new QHBoxLayout;
    keep_cell->setContentsMargins(0, 5, 0, 5);
    keep_cell->addWidget(keep, 0, Qt::AlignLeft);
    grid->addLayout(keep_cell, 5, 1, 1, 2);

    // The desktop extras, each a switch of its own; a new row, so the rows above keep their
    // places.
    row_label(QStringLiteral("En el escritorio"), 6);
    auto* switches = new QVBoxLayout;
    switches->setContentsMargins(0, 5, 0, 5);
    switches->setSpacing(4);
    for (const auto& [key, text, on] : desktop_switches(cfg_)) {
        auto* box = new QCheckBox(qs(text), top);
        box->setObjectName(QLatin1String(key));
        box->setChecked(on);
        switches->addWidget(box, 0, Qt::AlignLeft);
        switches_.push_back(box);
    }
    grid->addLayout(switches, 6, 1, 1, 2);

    const QString folders = QStringLiteral(
                                "Mundos:  %1\nBackups: %2\n(0 = no borrar nunca los "
                                "backups locales viejos.\n Las versiones del servidor "
                                "se configuran en el panel web.)")
                                .arg(native(cfg_.worlds_path()), native(cfg_.backup_path()));
    auto* note = wrapped_label(folders, NOTE_WRAP_PX, top, theme::role::MONO_LABEL);
    note->setObjectName(QStringLiteral("folders"));
    auto* note_cell = new QVBoxLayout;
    note_cell->setContentsMargins(0, 12, 0, 16);
    note_cell->addWidget(note, 0, Qt::AlignLeft);
    grid->addLayout(note_cell, 7, 0, 1, 3);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* save = new QPushButton(QStringLiteral("Probar y guardar"), top);
    theme::set_role(save, theme::role::ACCENT_BUTTON);
    auto* cancel = new QPushButton(QStringLiteral("Cancelar"), top);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    // The buttons always show; the form gets what the screen leaves beside them and the frame.
    const QMargins margins = outer->contentsMargins();
    const QMargins frame = frame_of(top);
    constexpr int SCROLL_GAP = 12;  // between a scrolled form and the buttons
    const int room = usable_area(parent ? parent->window() : top).height() - frame.top() -
                     frame.bottom() - margins.top() - margins.bottom() - save->sizeHint().height();
    QWidget* body = scroll_if_taller(form, room - SCROLL_GAP);
    outer->addWidget(body);
    if (body != form)
        outer->addSpacing(SCROLL_GAP);
    outer->addLayout(buttons);
    top->disarm_default_buttons();

    QObject::connect(show_token, &QPushButton::clicked, top,
                     guard([this](bool) { toggle_token(); }));
    QObject::connect(browse_button, &QPushButton::clicked, top, guard([this](bool) { browse(); }));
    QObject::connect(save, &QPushButton::clicked, top, guard([this](bool) { test_and_save(); }));
    QObject::connect(cancel, &QPushButton::clicked, top, &QDialog::reject);
}

SettingsDialog& SettingsDialog::show() {
    if (!top_)
        return *this;
    // The keyboard goes to the first field, so the player can paste the address at once.
    server_->setFocus(Qt::OtherFocusReason);
    // Once exec() has shown it as a modal window: showing it earlier would make it an
    // ordinary one, which exec() does not turn modal any more.
    QTimer::singleShot(0, top_, [top = top_] {
        bring_to_front(top);
        top->activateWindow();
    });
    top_->exec();
    return *this;
}

void SettingsDialog::toggle_token() {
    token_entry_->setEchoMode(
        token_entry_->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
}

void SettingsDialog::browse() {
    if (auto chosen = ask_valheim_path(top_, us(valheim_->text()), options_.picker))
        valheim_->setText(*chosen);
}

void SettingsDialog::test_and_save() {
    std::string server = us(server_->text().trimmed());
    const std::string token = us(token_entry_->text().trimmed());
    if (server.empty() || token.empty()) {
        error(top_, "Faltan datos", "Completá el servidor y el token.");
        return;
    }
    server = api::with_scheme(std::move(server));
    const int keep = parse_keep_count(static_cast<QAbstractSpinBox*>(keep_.data())->text());

    TestOutcome outcome;
    {
        WaitCursor wait(top_);
        outcome = test_connection(server, token, options_.test_timeout_s);
    }
    if (!top_ || !top_->isVisible())
        return;  // closed while the test ran: nothing is saved
    if (outcome.other)
        std::rethrow_exception(outcome.other);
    if (outcome.problem &&
        !confirm(top_, "No pude conectar", *outcome.problem + "\n\n¿Guardar igual?",
                 "Guardar igual", "Revisar"))
        return;

    const config::Config before = cfg_;
    try {
        cfg_.set_server_url(server);
        cfg_.set_token(token);
        cfg_.set_valheim_path(us(valheim_->text().trimmed()));
        cfg_.set_keep_local_backups(keep);
        for (const auto& box : switches_) {
            if (box)
                set_desktop_switch(cfg_, us(box->objectName()), box->isChecked());
        }
        cfg_.save();
    } catch (...) {
        cfg_ = before;  // not saved: the running program keeps what the file still says
        throw;
    }
    saved_ = true;

    if (outcome.me) {
        const std::string name = outcome.me->name();
        if (first_run_)
            show_steam_command(top_, "Hola, " + name + ". Quedó conectado.",
                               options_.steam_command);
        else
            info(top_, "Conectado", "Hola, " + name + ". Quedó todo listo.");
    }
    if (top_)
        top_->accept();
}

}  // namespace brm::ui
