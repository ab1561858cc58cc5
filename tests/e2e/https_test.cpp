// The real programs against the server through nginx over HTTPS, as a group with a certificate
// authority of its own runs it: the authority reaches the client process through
// CURL_CA_BUNDLE alone, and without it (or with another one) nothing is sent and nothing is
// written.

#include <gtest/gtest.h>

#include <signal.h>

#include <QColor>
#include <QImage>
#include <nlohmann/json.hpp>

#include "cli/child.h"
#include "e2e/client_home.h"
#include "support/https_proxy.h"
#include "ui/theme.h"

namespace brm::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cli::test::ChildRun;
using nlohmann::json;

const std::string MIDGARD_DB(40000, 'm');
const devserver::Files MIDGARD = {{"Midgard.db", MIDGARD_DB}, {"Midgard.fwl", "fwl midgard"}};
constexpr const char* UNTRUSTED =
    "el certificado del servidor no es válido para esa dirección o no es de confianza";

bool empty_folder(const fs::path& dir) {
    return !fs::exists(dir) || fs::is_empty(dir);
}

// The reference server with Ana and the world Midgard (one version), nginx in front of it with
// a certificate of the group's authority, and a client home that trusts nothing by itself.
class ThroughNginx : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::nginx_program().empty())
            GTEST_SKIP() << "Sin nginx: las pruebas del cliente por HTTPS no corren.";
        midgard = ts.server.add_world("Midgard", "Norte");
        ts.server.add_version_files(midgard, MIDGARD);
        ca.emplace(certs.path() / "grupo");
        stranger.emplace(certs.path() / "otra");
        ASSERT_TRUE(fs::exists(ca->cert) && fs::exists(stranger->ca))
            << "openssl no hizo los certificados";
        proxy.emplace(certs.path() / "nginx", ts.server.port(), *ca);
        ASSERT_TRUE(proxy->running()) << proxy->why_not();
        fs::create_directories(tmp());
    }

    fs::path tmp() const { return home.root() / "tmp"; }

    // The real `brasmere` in this home with CURL_CA_BUNDLE set to `ca_bundle` (nullopt: unset,
    // whatever the test's own environment holds), `input` on its standard input.
    ChildRun brasmere(const std::vector<std::string>& args,
                      const std::optional<std::string>& ca_bundle, const std::string& input = {}) {
        cli::test::ChildOptions options;
        for (const auto& [name, value] : home.env())
            options.env[name] = value;
        options.env["CURL_CA_BUNDLE"] = ca_bundle;
        options.env["DISPLAY"] = std::nullopt;
        options.env["TMPDIR"] = tmp().string();
        options.input = input;
        options.limit = 120s;
        return cli::test::run_child(BRM_BRASMERE_EXE, args, options);
    }

    TestServer ts;
    int midgard = 0;
    ClientHome home;
    test::TempDir certs;
    std::optional<test::TestCa> ca, stranger;
    std::optional<test::HttpsProxy> proxy;
};

TEST_F(ThroughNginx, TheCommandLineTrustsTheAuthorityFromCurlCaBundleOnly) {
    const GameNameTurn turn;  // `bajar` and `subir` look for the game
    struct Trust {
        const char* name;
        std::optional<std::string> bundle;
        const char* reason;
    };
    const Trust refused[] = {
        {"sin CURL_CA_BUNDLE", std::nullopt, UNTRUSTED},
        {"CURL_CA_BUNDLE vacío", "", UNTRUSTED},
        {"otra autoridad", stranger->ca.string(), UNTRUSTED},
        {"un archivo que no existe", (certs.path() / "no-existe.pem").string(),
         "no se pudieron leer los certificados de confianza de esta PC"},
    };
    const fs::path config = home.app_dir() / "config.json";
    const fs::path token = home.app_dir() / "token";
    for (const auto& t : refused) {
        SCOPED_TRACE(t.name);
        // Settings without a server: `configurar` tests the connection before saving.
        home.configure("");
        fs::remove(token);
        const std::string unset = test::read_file(config);
        ChildRun r = brasmere({"configurar", proxy->url()}, t.bundle, std::string(TOKEN) + "\n");
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_NE(r.err.find(t.reason), std::string::npos) << r.err;
        EXPECT_EQ(test::read_file(config), unset);
        EXPECT_FALSE(fs::exists(token));

        // Settings made by hand: the commands that read and download refuse the same way.
        home.configure(proxy->url());
        const std::string set = test::read_file(config);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"estado", "--json"}, {"bajar", "Midgard"}}) {
            r = brasmere(args, t.bundle);
            EXPECT_EQ(r.status, 4) << args[0] << "\n" << r.err;
            EXPECT_NE(r.err.find(t.reason), std::string::npos) << args[0] << "\n" << r.err;
            EXPECT_EQ(r.out, "") << args[0];
        }
        EXPECT_EQ(test::read_file(config), set);
        EXPECT_FALSE(fs::exists(home.app_dir() / "state.json"));
        EXPECT_TRUE(empty_folder(home.worlds()));
        EXPECT_TRUE(empty_folder(tmp()));
    }
    // Refused in the handshake: not one request reached the server.
    EXPECT_TRUE(ts.server.requests().empty());

    // With the group's authority in CURL_CA_BUNDLE, the whole round.
    const std::string trusted = ca->ca.string();
    const std::size_t refusals_logged = home.log().size();
    home.configure("");
    fs::remove(token);
    ChildRun r = brasmere({"configurar", proxy->url()}, trusted, std::string(TOKEN) + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Hola, Ana. Quedó todo listo.\n");
    EXPECT_EQ(json::parse(test::read_file(config))["server_url"], proxy->url());
    EXPECT_EQ(test::read_file(token), TOKEN);

    r = brasmere({"estado", "--json"}, trusted);
    ASSERT_EQ(r.status, 0) << r.err;
    const json status = json::parse(r.out);
    EXPECT_EQ(status["user"], "Ana");
    ASSERT_EQ(status["worlds"].size(), 1u) << r.out;
    EXPECT_EQ(status["worlds"][0]["name"], "Midgard");
    EXPECT_EQ(status["worlds"][0]["status"], "missing") << r.out;

    r = brasmere({"bajar", "Midgard"}, trusted);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::read_file(home.worlds() / "Midgard" / "Midgard.db"), MIDGARD_DB);
    EXPECT_EQ(test::read_file(home.worlds() / "Midgard" / "Midgard.fwl"), "fwl midgard");

    test::write_file(home.worlds() / "Midgard" / "Midgard.db", std::string(41000, 'n'));
    r = brasmere({"subir", "Midgard"}, trusted);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "«Midgard» ya está en el servidor.\n");
    EXPECT_EQ(ts.server.versions(midgard).size(), 2u);
    EXPECT_EQ(ts.count("POST", "/api/v1/worlds/" + std::to_string(midgard) + "/upload"), 1);
    EXPECT_EQ(home.log().find(" ERROR ", refusals_logged), std::string::npos) << home.log();
}

// Whether the screen shows a table row in the selection's colour: the window has filled its
// table with the refresh's answers (it selects the first row then).
bool shows_a_selected_row(const VirtualDisplay& display, const fs::path& png) {
    if (!display.screenshot(png))
        return false;
    const QImage image(QString::fromStdString(png.string()));
    const QColor selected(brm::ui::theme::SELECTED_BG);
    for (int y = 0; y < image.height(); y += 2) {
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            run = image.pixelColor(x, y) == selected ? run + 1 : 0;
            if (run > 300)
                return true;
        }
    }
    return false;
}

// Runs xdotool with `args` on `display`; whether it succeeded, and its output.
std::pair<bool, std::string> xdotool(const VirtualDisplay& display, std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    test::ChildProcess run(args, {{"DISPLAY", display.name()}}, {}, true);
    std::string out = run.read_all(30s);
    return {run.wait(30s) == std::optional<int>(0), out};
}

TEST_F(ThroughNginx, TheWindowShowsTheWorldsAndDownloadsOneThroughNginx) {
    home.configure(proxy->url());
    const GameNameTurn turn;  // the download looks for the game
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    test::ChildProcess client({BRM_CLIENT_EXE}, home.env({{"DISPLAY", display.name()},
                                                          {"QT_QPA_PLATFORM", "xcb"},
                                                          {"TMPDIR", tmp().string()},
                                                          {"CURL_CA_BUNDLE", ca->ca.string()}}));
    // The first refresh, through nginx: who I am, the worlds and who is playing.
    ASSERT_TRUE(wait_for(
        [&] {
            return ts.count("GET", "/api/v1/me") > 0 && ts.count("GET", "/api/v1/worlds") > 0 &&
                   ts.count("GET", "/api/v1/sessions") > 0;
        },
        60s))
        << home.log();
    const fs::path png = home.root() / "ventana.png";
    ASSERT_TRUE(wait_for([&] { return shows_a_selected_row(display, png); }, 60s))
        << "the table never showed its first row selected\n"
        << home.log();

    // "Bajar última" for the selected world, from the keyboard: the table holds the focus and
    // the buttons follow it in their row's order (Jugar, Subir partida, Bajar última).
    const auto [found, window] =
        xdotool(display, {"search", "--sync", "--onlyvisible", "--name", "^Brasmere "});
    ASSERT_TRUE(found) << window;
    ASSERT_TRUE(
        xdotool(display, {"windowfocus", "--sync", window.substr(0, window.find('\n'))}).first);
    ASSERT_TRUE(xdotool(display, {"key", "Tab", "Tab", "Tab", "space"}).first);
    const fs::path db = home.worlds() / "Midgard" / "Midgard.db";
    EXPECT_TRUE(wait_for([&] { return test::read_file(db) == MIDGARD_DB; }, 60s)) << home.log();
    EXPECT_TRUE(wait_for([&] { return fs::exists(home.app_dir() / "state.json"); }, 30s));
    int archives = 0;
    for (const auto& r : ts.server.requests())
        archives += r.method == "GET" && r.path.ends_with("/archive");
    EXPECT_EQ(archives, 1);

    EXPECT_FALSE(client.wait(0ms)) << "the window closed by itself\n" << home.log();
    EXPECT_EQ(home.log().find(" ERROR "), std::string::npos) << home.log();
    client.kill(SIGTERM);
    EXPECT_TRUE(client.wait(20s));
}

}  // namespace
}  // namespace brm::e2e
