// Every dialog and small window, pictured as PNG files for a person to look at (see
// screenshot.h for where they go). One line of SHOTS per picture: a name that says what it
// shows and a function that builds the scene and returns its picture.

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <future>
#include <memory>

#include "core/config.h"
#ifndef _WIN32
#include "devserver/devserver.h"
#endif
#include "modal_script.h"
#include "screenshot.h"
#include "server/api.h"
#include "server/http.h"
#include "support/temp_dir.h"
#include "ui/qt_dialogs.h"
#include "ui/launcher.h"
#include "ui/settings_dialog.h"
#include "ui/steam_command.h"

namespace brm::ui {
namespace {

using test::compose;
using test::modal_picture;
using test::picture;

const QString COMMAND = QStringLiteral(
    "\"C:\\Users\\Ana\\AppData\\Local\\Programs\\BrasmereClient\\brasmereclient.exe\" --valheim-path "
    "%command%");
const char* const LONG_PATH =
    "C:\\Users\\Ana\\AppData\\LocalLow\\IronGate\\Valheim\\worlds_local_bkp\\"
    "MundoDeLosVikingosDelNorte_20240501_181500\\MundoDeLosVikingosDelNorte.db.old";

// The window the dialogs open over.
struct Backdrop {
    Backdrop() {
        window.resize(760, 520);
        window.move(60, 40);
        window.show();
    }
    QWidget window;
};

// Settings as a player has them, in a folder of their own.
struct Settings {
    explicit Settings(bool filled) {
        cfg.set_worlds_dir("C:\\Users\\Ana\\AppData\\LocalLow\\IronGate\\Valheim\\worlds_local");
        cfg.set_backup_dir(
            "C:\\Users\\Ana\\AppData\\LocalLow\\IronGate\\Valheim\\worlds_local_bkp");
        if (filled) {
            cfg.set_server_url("https://brasmere.example.net");
            cfg.set_token("brm_7f3c9e2b41d84a6c");
            cfg.set_valheim_path(
                "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Valheim\\valheim.exe");
        }
    }
    test::TempDir dir;
    config::Config cfg{std::make_shared<config::FileCredentialStore>(dir / "token"),
                       dir / "config.json"};
};

SettingsOptions no_picker() {
    SettingsOptions o;
    o.picker = [](const PickRequest&) { return std::nullopt; };
    o.steam_command = COMMAND;
    return o;
}

QImage form(std::function<void(QWidget*)> open, const QString& title) {
    Backdrop b;
    return modal_picture(title, [&] { open(&b.window); });
}

QImage settings_first_run() {
    Settings s(false);
    SettingsDialog d(nullptr, s.cfg, true, no_picker());
    return picture(d.top());
}

QImage settings_token_shown() {
    Settings s(true);
    SettingsDialog d(nullptr, s.cfg, false, no_picker());
    test::button_labelled(d.top(), QStringLiteral("Ver"))->click();
    return picture(d.top());
}

// The shots that need the reference server, a Linux tool: the Windows build leaves them out.
#ifndef _WIN32
// The settings with "No pude conectar" over them: the test against a server that is gone.
QImage settings_no_connection() {
    Settings s(true);
    devserver::Server gone{devserver::Options{s.dir / "srv"}};
    const std::string url = gone.url();
    gone.stop();
    s.cfg.set_server_url(url);
    SettingsDialog d(nullptr, s.cfg, false, no_picker());
    picture(d.top());
    QImage image;
    test::ModalScript script;
    script.then_do(QStringLiteral("No pude conectar"), [&](QWidget* confirm) {
        image = compose({d.top(), confirm});
        test::button_labelled(confirm, QStringLiteral("Revisar"))->click();
    });
    test::button_labelled(d.top(), QStringLiteral("Probar y guardar"))->click();
    return image;
}
#endif

QImage steam(const std::optional<std::string>& greeting, bool copied) {
    SteamCommandDialog d(nullptr, greeting, COMMAND);
    picture(&d);
    if (copied)
        d.copy_button()->click();
    return picture(&d);
}

QImage launcher(const std::string& status) {
    LauncherWindow w;
    w.set_status(status);
    return picture(&w);
}

#ifndef _WIN32
// The message a real failed request to the reference server gives: refused (the server
// stopped) or a read time-out (an answer held back past the Api's time-out).
std::string transport_message(bool refused) {
    test::TempDir dir;
    devserver::Server server{devserver::Options{dir / "srv"}};
    server.add_user("tok", "Ana");
    // Never answered before the time-out, however busy the machine; the server's stop ends it.
    std::promise<void> never;
    server.faults().add("GET", "/api/v1/me", devserver::Fault::held(never.get_future().share()));
    const std::string url = server.url();
    if (refused)
        server.stop();
    try {
        api::Api(url, "tok", 1).me();
    } catch (const api::ApiError& e) {
        return e.what();
    }
    return "no falló";
}
#endif

QImage transport_error(const std::string& message) {
    return form([&](QWidget* p) { error(p, "No se pudo bajar", message); },
                QStringLiteral("⚠ No se pudo bajar"));
}

using test::Shot;

const Shot SHOTS[] = {
    {"dialog-choose",
     [] {
         return form(
             [](QWidget* p) {
                 choose(
                     p, "Cambió en los dos lados",
                     "«Mundo» cambió en el servidor y en esta PC desde la última vez.\n¿Qué hago?",
                     {{"down", "Bajar la del servidor"},
                      {"up", "Subir la mía"},
                      {"skip", "Dejarlo como está"}},
                     "skip", "down");
             },
             QStringLiteral("Cambió en los dos lados"));
     }},
    {"dialog-choose-without-default",
     [] {
         return form(
             [](QWidget* p) {
                 choose(p, "Elegí una opción", "Ningún botón tiene el foco: Return no hace nada.",
                        {{"a", "Una"}, {"b", "Otra"}});
             },
             QStringLiteral("Elegí una opción"));
     }},
    {"dialog-confirm",
     [] {
         return form(
             [](QWidget* p) {
                 confirm(p, "Sin servidor",
                         "No hay servidor configurado. ¿Abrir Valheim sin sincronizar?",
                         "Abrir Valheim", "Salir");
             },
             QStringLiteral("Sin servidor"));
     }},
    {"dialog-info",
     [] {
         return form([](QWidget* p) { info(p, "Conectado", "Hola, Ana. Quedó todo listo."); },
                     QStringLiteral("Conectado"));
     }},
    {"dialog-error",
     [] {
         return form(
             [](QWidget* p) {
                 error(p, "Algo falló",
                       "Valheim no arrancó: pasaron 3 minutos sin ver valheim.exe.\n\nDetalle en "
                       "C:\\Users\\Ana\\AppData\\Roaming\\Brasmere\\client.log");
             },
             QStringLiteral("⚠ Algo falló"));
     }},
    {"dialog-error-long-path",
     [] {
         return form(
             [](QWidget* p) {
                 error(
                     p, "No se pudo bajar",
                     std::string("No se pudo mover «") + LONG_PATH + "»: el archivo está en uso.");
             },
             QStringLiteral("⚠ No se pudo bajar"));
     }},
#ifndef _WIN32
    {"dialog-error-refused", [] { return transport_error(transport_message(true)); }},
    {"dialog-error-time-out", [] { return transport_error(transport_message(false)); }},
#endif
    {"dialog-error-certificate",
     [] {
         return transport_error(
             "No se pudo conectar con el servidor (https://brasmere.example.net/api/v1).\n"
             "Conexión segura rechazada: " +
             http::transport_reason(CURLE_PEER_FAILED_VERIFICATION));
     }},
    {"settings-first-run", settings_first_run},
    {"settings-token-shown", settings_token_shown},
#ifndef _WIN32
    {"settings-no-connection", settings_no_connection},
#endif
    {"steam-with-greeting", [] { return steam("Hola, Ana. Quedó conectado.", false); }},
    {"steam-without-greeting", [] { return steam(std::nullopt, false); }},
    {"steam-after-copy", [] { return steam(std::nullopt, true); }},
    {"launcher", [] { return launcher("Revisando tus mundos…"); }},
    {"launcher-long-status",
     [] { return launcher("Valheim abierto. Cuando lo cierres te ofrezco subir la partida."); }},
};

BRM_SCREENSHOT_SUITE(Screenshots, SHOTS);

}  // namespace
}  // namespace brm::ui
