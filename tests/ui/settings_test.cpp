// The settings dialog against the reference server: what "Probar y guardar" saves and when,
// the connection test that leaves the window alive, "Ver" and "Buscar…".

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/errors.h"
#include "devserver/devserver.h"
#include "modal_script.h"
#include "support/temp_dir.h"
#include "ui/file_picker.h"
#include "ui/settings_dialog.h"

namespace brm::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ModalScript;

const char* const TOKEN = "tok-ana";

// The settings of one player in a folder of their own, and a server that knows the player.
struct SettingsEnv {
    SettingsEnv() {
        server.add_user(TOKEN, "Ana");
        cfg.set_worlds_dir(path_text(dir / "worlds"));
        cfg.set_backup_dir(path_text(dir / "bkp"));
    }
    // The server's address without its scheme.
    std::string host() const { return server.url().substr(std::string("http://").size()); }
    // An address where nothing listens.
    std::string dead_url() {
        devserver::Server gone{devserver::Options{dir / "gone"}};
        std::string url = gone.url();
        gone.stop();
        return url;
    }
    nlohmann::json saved_file() const {
        return nlohmann::json::parse(test::read_file(dir / "config.json"));
    }

    test::TempDir dir;
    devserver::Server server{devserver::Options{dir / "srv"}};
    std::shared_ptr<config::FileCredentialStore> store =
        std::make_shared<config::FileCredentialStore>(dir / "token");
    config::Config cfg{store, dir / "config.json"};
};

SettingsOptions quiet_options() {
    SettingsOptions o;
    o.picker = [](const PickRequest&) -> std::optional<QString> {
        ADD_FAILURE() << "no se esperaba el selector de archivos";
        return std::nullopt;
    };
    o.steam_command =
        QStringLiteral("\"C:\\Brasmere\\brasmereclient.exe\" --valheim-path %command%");
    return o;
}

QLineEdit* field(QWidget* top, const char* name) {
    auto* f = top->findChild<QLineEdit*>(QLatin1String(name));
    EXPECT_NE(f, nullptr) << name;
    return f;
}

// Types into the field as a player does, replacing what was there.
void type(QLineEdit* f, const std::string& text) {
    f->selectAll();
    f->del();
    QTest::keyClicks(f, QString::fromStdString(text));
}

void type_keep(QWidget* top, const std::string& text) {
    auto* spin = top->findChild<QAbstractSpinBox*>(QStringLiteral("keep"));
    ASSERT_NE(spin, nullptr);
    type(spin->findChild<QLineEdit*>(), text);
}

void fill(QWidget* top, const std::string& server, const std::string& token,
          const std::string& valheim = "", const std::string& keep = "15") {
    type(field(top, "server"), server);
    type(field(top, "token"), token);
    type(field(top, "valheim"), valheim);
    type_keep(top, keep);
}

void press(QWidget* top, const char* label) {
    auto* b = test::button_labelled(top, QString::fromUtf8(label));
    ASSERT_NE(b, nullptr) << label;
    b->click();
}

// The dialog open on screen (not waited for), so the test presses its buttons itself.
struct OpenDialog {
    OpenDialog(SettingsEnv& env, bool first_run = false, SettingsOptions o = quiet_options())
        : dialog(nullptr, env.cfg, first_run, std::move(o)) {
        dialog.top()->show();
    }
    QWidget* top() const { return dialog.top(); }
    SettingsDialog dialog;
};

TEST(SettingsDialog, SavesWhatTheTestAcceptedAsThePlayerTypedIt) {
    struct Case {
        const char* name;
        std::string server;  // "{host}" stands for the server without its scheme
        std::string keep;
        std::string want_server;  // likewise; "{url}" is the server with "http://"
        int want_keep;
    };
    const Case cases[] = {
        {"scheme added, blanks trimmed", "  {host}  ", "abc", "{url}", 15},
        {"http kept", " {url} ", "-3", "{url}", 0},
        {"no upper bound", "{url}", "500", "{url}", 500},
        {"sign and blanks", "{url}", " +7 ", "{url}", 7},
        {"zero", "{url}", "0", "{url}", 0},
    };
    for (const auto& c : cases) {
        SettingsEnv env;
        auto fill_in = [&](std::string s) {
            for (auto [key, value] : {std::pair{"{host}", env.host()}, {"{url}", env.server.url()}})
                if (auto at = s.find(key); at != std::string::npos)
                    s.replace(at, std::string(key).size(), value);
            return s;
        };
        OpenDialog d(env);
        fill(d.top(), fill_in(c.server), "  " + std::string(TOKEN) + " ", " /games/valheim.exe ",
             c.keep);
        ModalScript script;
        QStringList message;
        script.then("Conectado", QStringLiteral("Aceptar"),
                    [&](QWidget* m) { message = test::view_of(m).labels; });
        press(d.top(), "Probar y guardar");

        EXPECT_TRUE(d.dialog.saved()) << c.name;
        EXPECT_FALSE(d.top()->isVisible()) << c.name;
        EXPECT_EQ(message.value(1).toStdString(), "Hola, Ana. Quedó todo listo.") << c.name;
        const auto file = env.saved_file();
        EXPECT_EQ(file["server_url"], fill_in(c.want_server)) << c.name;
        EXPECT_EQ(file["keep_local_backups"], c.want_keep) << c.name;
        EXPECT_EQ(file["valheim_path"], "/games/valheim.exe") << c.name;
        EXPECT_FALSE(file.contains("token")) << c.name;
        EXPECT_EQ(env.store->read(), std::optional<std::string>(TOKEN)) << c.name;
        EXPECT_EQ(env.cfg.server_url(), fill_in(c.want_server)) << c.name;
        EXPECT_EQ(env.cfg.keep_local_backups(), c.want_keep) << c.name;
    }
}

TEST(SettingsDialog, DesktopSwitchesStartAsSetAndAreSavedAsTicked) {
    SettingsEnv env;
    env.cfg.set_taskbar_attention(false);
    OpenDialog d(env);
    auto box = [&](const char* name) {
        auto* b = d.top()->findChild<QCheckBox*>(QLatin1String(name));
        EXPECT_NE(b, nullptr) << name;
        return b;
    };
    EXPECT_TRUE(box("tray_icon")->isChecked());
    EXPECT_TRUE(box("notify_sessions")->isChecked());
    EXPECT_TRUE(box("notify_client_update")->isChecked());
    EXPECT_FALSE(box("taskbar_attention")->isChecked());
    box("notify_sessions")->click();
    box("taskbar_attention")->click();
    fill(d.top(), env.server.url(), TOKEN);
    ModalScript script;
    script.then("Conectado", QStringLiteral("Aceptar"));
    press(d.top(), "Probar y guardar");
    ASSERT_TRUE(d.dialog.saved());
    EXPECT_FALSE(env.cfg.notify_sessions());
    EXPECT_TRUE(env.cfg.taskbar_attention());
    const auto file = env.saved_file();
    EXPECT_EQ(file["notify_sessions"], false);
    EXPECT_FALSE(file.contains("taskbar_attention")) << "on is the default, not written";
}

TEST(SettingsDialog, MissingServerOrTokenSavesNothing) {
    const std::pair<std::string, std::string> cases[] = {
        {"", TOKEN}, {"   ", TOKEN}, {"http://x", ""}, {"http://x", "  "}};
    for (const auto& [server, token] : cases) {
        SettingsEnv env;
        OpenDialog d(env);
        fill(d.top(), server, token);
        ModalScript script;
        QStringList message;
        script.then("⚠ Faltan datos", QStringLiteral("Cerrar"),
                    [&](QWidget* m) { message = test::view_of(m).labels; });
        press(d.top(), "Probar y guardar");
        EXPECT_EQ(message.value(1), QStringLiteral("Completá el servidor y el token."));
        EXPECT_TRUE(d.top()->isVisible());
        EXPECT_FALSE(d.dialog.saved());
        EXPECT_FALSE(fs::exists(env.dir / "config.json"));
        EXPECT_TRUE(env.server.requests().empty()) << "no test without both";
    }
}

TEST(SettingsDialog, AFailedTestAsksAndRevisarLeavesEverythingAsItWas) {
    SettingsEnv env;
    env.cfg.set_server_url("http://antes");
    env.cfg.save();
    const std::string before = test::read_file(env.dir / "config.json");
    const std::string dead = env.dead_url();

    OpenDialog d(env);
    fill(d.top(), dead, TOKEN, "C:\\Juegos\\valheim.exe", "9");
    ModalScript script;
    test::DialogView view;
    script.then("No pude conectar", QStringLiteral("Revisar"),
                [&](QWidget* m) { view = test::view_of(m); });
    press(d.top(), "Probar y guardar");

    EXPECT_EQ(view.buttons, (QStringList{"Revisar", "Guardar igual"}));
    EXPECT_EQ(view.focused, QStringLiteral("Revisar"));
    ASSERT_EQ(view.labels.size(), 2);
    EXPECT_TRUE(view.labels[1].endsWith(QStringLiteral("\n\n¿Guardar igual?")));
    EXPECT_TRUE(view.labels[1].contains(QString::fromStdString(dead)));
    EXPECT_TRUE(d.top()->isVisible());
    EXPECT_FALSE(d.dialog.saved());
    EXPECT_EQ(field(d.top(), "server")->text().toStdString(), dead);
    EXPECT_EQ(field(d.top(), "valheim")->text(), QStringLiteral("C:\\Juegos\\valheim.exe"));
    EXPECT_EQ(test::read_file(env.dir / "config.json"), before);
    EXPECT_EQ(env.cfg.server_url(), "http://antes");
}

TEST(SettingsDialog, GuardarIgualSavesAndClosesWithoutGreeting) {
    SettingsEnv env;
    OpenDialog d(env, /*first_run=*/true);
    // https:// against a plain HTTP server fails the test, and is saved as typed.
    const std::string https = "https://" + env.host();
    fill(d.top(), " " + https + " ", TOKEN);
    ModalScript script;
    script.then("No pude conectar", QStringLiteral("Guardar igual"));
    press(d.top(), "Probar y guardar");
    EXPECT_TRUE(d.dialog.saved());
    EXPECT_FALSE(d.top()->isVisible());
    EXPECT_EQ(env.saved_file()["server_url"], https);
    EXPECT_EQ(script.seen().size(), 1u) << "no greeting, no Steam dialog";
}

TEST(SettingsDialog, FirstRunGoesOnToTheSteamDialogAndClosesAfterIt) {
    SettingsEnv env;
    SettingsDialog dialog(nullptr, env.cfg, true, quiet_options());
    ModalScript script;
    QStringList hint, steam;
    script.then_do(QStringLiteral("Configurar Brasmere"), [&](QWidget* top) {
        hint = test::view_of(top).labels;
        fill(top, env.server.url(), TOKEN);
        press(top, "Probar y guardar");
    });
    script.then("Comando para Steam", QStringLiteral("Listo"),
                [&](QWidget* m) { steam = test::view_of(m).labels; });
    dialog.show();
    EXPECT_TRUE(dialog.saved());
    EXPECT_TRUE(hint.contains(QStringLiteral("Pegá los datos que te pasó el admin del servidor.")));
    EXPECT_TRUE(steam.contains(QStringLiteral("Hola, Ana. Quedó conectado.")));
    EXPECT_FALSE(dialog.top()->isVisible());
}

TEST(SettingsDialog, ClosingWithoutTestingSavesNothing) {
    struct Case {
        const char* name;
        QStringList actions;
        int still_open;  // actions after which it was still open
    };
    const Case cases[] = {
        {"Cancelar", {QStringLiteral("Cancelar")}, 0},
        {"Escape", {ModalScript::ESCAPE}, 0},
        {"title-bar close", {ModalScript::CLOSE}, 0},
        // Return in a field presses no button: nothing is tested or saved.
        {"Return in the server field", {ModalScript::RETURN, ModalScript::ESCAPE}, 1},
    };
    for (const auto& c : cases) {
        SettingsEnv env;
        SettingsDialog dialog(nullptr, env.cfg, false, quiet_options());
        fill(dialog.top(), env.server.url(), TOKEN);
        ModalScript script;
        int still_open = 0;
        QString focused;
        script.then(
            "Configurar Brasmere", c.actions,
            [&](QWidget* d) {
                focused = d->focusWidget() ? d->focusWidget()->objectName() : QString();
            },
            &still_open);
        dialog.show();
        EXPECT_EQ(focused, QStringLiteral("server")) << c.name;
        EXPECT_EQ(still_open, c.still_open) << c.name;
        EXPECT_FALSE(dialog.saved()) << c.name;
        EXPECT_FALSE(fs::exists(env.dir / "config.json")) << c.name;
        EXPECT_EQ(env.cfg.server_url(), "") << c.name;
        EXPECT_TRUE(env.server.requests().empty()) << c.name;
    }
}

TEST(SettingsDialog, TheWindowLivesOnWhileTheTestWaitsForTheServer) {
    SettingsEnv env;
    env.server.faults().add("GET", "/api/v1/me", devserver::Fault::delayed(400ms));
    OpenDialog d(env);
    fill(d.top(), env.server.url(), TOKEN);
    int ticks = 0;
    bool wait_cursor = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        wait_cursor = wait_cursor || d.top()->cursor().shape() == Qt::WaitCursor;
    });
    timer.start(20);
    ModalScript script;
    script.then("Conectado", QStringLiteral("Aceptar"));
    press(d.top(), "Probar y guardar");
    EXPECT_GT(ticks, 5) << "timers ran while the server answered";
    EXPECT_TRUE(wait_cursor);
    EXPECT_NE(d.top()->cursor().shape(), Qt::WaitCursor);
    EXPECT_TRUE(d.dialog.saved());
}

TEST(SettingsDialog, OtherFailuresReachTheErrorHandlerAndSaveNothing) {
    struct Case {
        const char* name;
        std::function<void(SettingsEnv&)> arrange;
        std::string want;  // part of the message shown
    };
    const Case cases[] = {
        {"answer without a name",
         [](SettingsEnv& env) {
             env.server.faults().add("GET", "/api/v1/me",
                                     devserver::Fault::answer_json(200, {{"x", 1}}));
         },
         "name"},
        {"settings file cannot be written",
         [](SettingsEnv& env) {
             test::write_file(env.dir / "blocker", "a file where a folder should be");
             env.cfg = config::Config(env.store, env.dir / "blocker" / "config.json");
         },
         "blocker"},
    };
    for (const auto& c : cases) {
        SettingsEnv env;
        c.arrange(env);
        OpenDialog d(env);
        fill(d.top(), env.server.url(), TOKEN);
        ModalScript script;
        QStringList message;
        script.then("⚠ Error inesperado", QStringLiteral("Cerrar"),
                    [&](QWidget* m) { message = test::view_of(m).labels; });
        press(d.top(), "Probar y guardar");
        EXPECT_TRUE(message.value(1).contains(QString::fromStdString(c.want))) << c.name;
        EXPECT_TRUE(d.top()->isVisible()) << c.name;
        EXPECT_FALSE(d.dialog.saved()) << c.name;
        EXPECT_EQ(env.cfg.server_url(), "") << c.name << ": the settings in memory are untouched";
        EXPECT_EQ(env.cfg.token(), "") << c.name;
    }
}

TEST(SettingsDialog, VerShowsTheTokenAndMasksItAgain) {
    SettingsEnv env;
    env.cfg.set_token("secreto");
    OpenDialog d(env);
    auto* token = field(d.top(), "token");
    EXPECT_EQ(token->displayText(), QStringLiteral("•••••••"));
    press(d.top(), "Ver");
    EXPECT_EQ(token->displayText(), QStringLiteral("secreto"));
    press(d.top(), "Ver");
    EXPECT_EQ(token->displayText(), QStringLiteral("•••••••"));
    EXPECT_NE(test::button_labelled(d.top(), QStringLiteral("Ver")), nullptr);
}

TEST(SettingsDialog, BuscarAsksThePickerFromTheFieldsPath) {
    SettingsEnv env;
    fs::create_directories(env.dir / "Valheim");
    std::vector<PickRequest> asked;
    std::optional<QString> answer =
        QString::fromStdString(path_text(env.dir / "Otro" / "valheim.exe"));
    SettingsOptions o = quiet_options();
    o.picker = [&](const PickRequest& r) {
        asked.push_back(r);
        return answer;
    };
    env.cfg.set_valheim_path(path_text(env.dir / "Valheim" / "valheim.exe"));
    OpenDialog d(env, false, o);

    press(d.top(), "Buscar…");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, QStringLiteral("Elegí valheim.exe"));
#ifdef _WIN32
    EXPECT_EQ(asked[0].filters, (QStringList{"Valheim (valheim.exe)", "Programas (*.exe)"}));
#else
    EXPECT_EQ(asked[0].filters,
              (QStringList{"Valheim (valheim.x86_64 valheim.exe)", "Programas (*)"}));
#endif
    EXPECT_EQ(asked[0].start_dir.toStdString(), path_text(env.dir / "Valheim"));
    EXPECT_EQ(asked[0].parent, d.top());
    EXPECT_EQ(field(d.top(), "valheim")->text(), *answer);

    answer.reset();  // cancelled: the field keeps its text
    press(d.top(), "Buscar…");
    EXPECT_EQ(field(d.top(), "valheim")->text().toStdString(),
              path_text(env.dir / "Otro" / "valheim.exe"));
}

TEST(FilePicker, OpensInTheFolderOfTheCurrentPathOrTheDefaultWhenItExists) {
    test::TempDir dir;
    fs::create_directories(dir / "game");
    fs::create_directories(dir / "default");
    struct Case {
        const char* name;
        std::string current;
        fs::path default_dir;
        QString want;
    };
    const Case cases[] = {
        {"folder of the current path", path_text(dir / "game" / "valheim.exe"), dir / "default",
         QString::fromStdString(path_text(dir / "game"))},
        {"current folder missing", path_text(dir / "gone" / "valheim.exe"), dir / "default", {}},
        {"no path: the default", "", dir / "default",
         QString::fromStdString(path_text(dir / "default"))},
        {"no path, no default folder", "", dir / "nowhere", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(picker_start_dir(c.current, c.default_dir), c.want) << c.name;
}

TEST(KeepCount, ReadAsTheSettingsSaveIt) {
    const std::pair<const char*, int> cases[] = {
        {"15", 15},  {" 7 ", 7},   {"+3", 3},   {"-3", 0},
        {"0", 0},    {"500", 500}, {"abc", 15}, {"", 15},
        {"1.5", 15}, {"3 4", 15},  {"-0", 0},   {"99999999999999999999", 2147483647},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(parse_keep_count(QString::fromUtf8(text)), want) << text;
}

}  // namespace
}  // namespace brm::ui

namespace brm::ui {
namespace {

// The folder note names the folders in use: the game's own (on Linux the one chosen among
// the native build's and Proton's) unless the settings file sets them by hand.
TEST(SettingsDialog, ShowsTheFoldersInUse) {
    for (const bool by_hand : {false, true}) {
        SettingsEnv env;
        if (!by_hand) {
            env.cfg.set_worlds_dir("");
            env.cfg.set_backup_dir("");
        }
        const fs::path worlds =
            by_hand ? env.dir / "worlds" : config::VALHEIM_DATA() / "worlds_local";
        const fs::path backups =
            by_hand ? env.dir / "bkp" : config::VALHEIM_DATA() / "worlds_local_bkp";
        SettingsDialog dialog(nullptr, env.cfg, false, quiet_options());
        auto* note = dialog.top()->findChild<QLabel*>(QStringLiteral("folders"));
        ASSERT_NE(note, nullptr);
        EXPECT_TRUE(note->text().startsWith(
            QStringLiteral("Mundos:  %1\nBackups: %2\n")
                .arg(QDir::toNativeSeparators(QString::fromStdString(path_text(worlds))),
                     QDir::toNativeSeparators(QString::fromStdString(path_text(backups))))))
            << by_hand << ": " << note->text().toStdString();
    }
}

}  // namespace
}  // namespace brm::ui
