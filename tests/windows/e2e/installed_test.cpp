// The installed Windows program end to end under Wine: the copy the installer put into the
// prefix, against the reference server on loopback, the token in the prefix's Credential
// Manager, the stand-in game (built with MinGW) under the game's own name.

#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>

#include "e2e/client_home.h"
#include "support/temp_dir.h"

namespace brm::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Env = std::vector<test::ChildProcess::EnvChange>;

// The Windows spelling of a path on this machine (Wine's drive Z: is the root folder).
std::string windows_path(const fs::path& path) {
    std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// The prefix the installer ran in, and the program it installed there.
struct Installed {
    fs::path prefix = BRM_WINE_PREFIX;
    // The display every Wine program of the test gets; empty for none.
    std::string display;

    fs::path folder() const {
        for (const auto& user : fs::directory_iterator(prefix / "drive_c" / "users")) {
            const auto candidate = user.path() / "AppData/Local/Programs/BrasmereClient";
            if (fs::exists(candidate / "brasmereclient.exe"))
                return candidate;
        }
        return {};
    }
    // Wine's environment for the prefix, the client's home in Windows spelling, and `extra`.
    Env env(const ClientHome& home, Env extra = {}) const {
        Env out = home.env(
            {{"WINEPREFIX", prefix.string()},
             {"WINEDEBUG", "-all"},
             // Wine's tasklist prints nothing: the prefix holds ours.
             {"WINEDLLOVERRIDES", "tasklist.exe=n"},
             {"BRM_CLIENT_HOME", windows_path(home.app_dir())},
             {"QT_QPA_PLATFORM", std::nullopt},
             {"DISPLAY", display.empty() ? std::nullopt : std::optional<std::string>(display)}});
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    }
    std::vector<std::string> argv(const std::string& exe, std::vector<std::string> args) const {
        std::vector<std::string> out = {BRM_WINE, (folder() / exe).string()};
        out.insert(out.end(), args.begin(), args.end());
        return out;
    }
};

// Settings in Windows spelling, and the token put into the prefix's Credential Manager by a
// program of the prefix, as the settings dialog would.
void configure(const Installed& wine, const ClientHome& home, const std::string& server_url) {
    nlohmann::ordered_json cfg = {{"server_url", server_url},
                                  {"valheim_path", windows_path(home.game())},
                                  {"worlds_dir", windows_path(home.worlds())},
                                  {"backup_dir", windows_path(home.backups())},
                                  {"keep_local_backups", 15}};
    test::write_file(home.app_dir() / "config.json", cfg.dump(2));
    test::ChildProcess probe(
        {BRM_WINE, BRM_CREDENTIAL_PROBE, "write", windows_path(home.app_dir()), TOKEN},
        wine.env(home), {}, true);
    const auto status = probe.wait(120s);
    ASSERT_EQ(status, 0) << probe.read_all(1s);
}

// No file of the home holds the token, and the Credential Manager does.
void expect_token_only_in_the_credential_manager(const Installed& wine, const ClientHome& home) {
    EXPECT_FALSE(fs::exists(home.app_dir() / "token"));
    for (const auto& e : fs::recursive_directory_iterator(home.root())) {
        if (e.is_regular_file() && e.path().extension() != ".exe") {
            EXPECT_EQ(test::read_file(e.path()).find(TOKEN), std::string::npos) << e.path();
        }
    }
    test::ChildProcess probe({BRM_WINE, BRM_CREDENTIAL_PROBE, "read", windows_path(home.app_dir())},
                             wine.env(home));
    EXPECT_EQ(probe.read_all(120s), TOKEN);
}

// Ends the prefix's wineserver and with it every program of the prefix, and waits for its end.
void end_wine_session(const Installed& wine) {
    const fs::path server = fs::path(BRM_WINE).parent_path() / "wineserver";
    for (const char* how : {"-k", "-w"}) {
        test::ChildProcess step({server.string(), how}, {{"WINEPREFIX", wine.prefix.string()}});
        step.wait(120s);
    }
}

// Each test begins and ends a Wine session of its own. Wine's desktop process (explorer.exe),
// started by the session's first program, decides for the whole session whether windows reach
// an X display: a session begun by a program without DISPLAY (or on another test's display)
// keeps every later window off screen. So no session outlives its test or its display, and
// every program of the test is given the test's display.
class Installed_ : public testing::Test {
protected:
    void SetUp() override {
        if (wine.folder().empty())
            GTEST_SKIP() << "el instalador no dejó el programa en " << wine.prefix;
        end_wine_session(wine);
    }
    void TearDown() override {
        if (!wine.folder().empty())
            end_wine_session(wine);
    }
    // A display of the test's own (a screen of `size`), given to every Wine program the test
    // starts from now on; it ends after the test's Wine session. Empty name when Xvfb could not
    // start.
    const VirtualDisplay& display(const std::string& size = "1280x800x24") {
        if (!display_) {
            display_.emplace(size);
            wine.display = display_->name();
        }
        return *display_;
    }
    Installed wine;

private:
    std::optional<VirtualDisplay> display_;
};

using WineWindowMode = Installed_;
using WineCommandLine = Installed_;
using WineShortcutMode = Installed_;
using WineSelfUpdate = Installed_;

// Runs xdotool with `args` on `display`; its output.
std::string xdotool(const VirtualDisplay& display, std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    test::ChildProcess tool(args, {{"DISPLAY", display.name()}});
    std::string out = tool.read_all(30s);
    tool.wait(10s);
    return out;
}

// Whether the window's look is on `image`: many colours, the accent and the text colour (the
// monogram, the titles, the table).
bool shows_the_look(const QImage& image) {
    QSet<QRgb> seen;
    bool accent = false, text = false;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            seen.insert(c.rgb());
            accent |= c.red() > 220 && c.green() > 100 && c.green() < 150 && c.blue() < 60;
            text |= c.red() > 220 && c.green() > 210 && c.blue() > 190;
        }
    }
    return seen.size() > 40 && accent && text;
}

// Whether a screenshot of `display` shows the window's look.
bool look_on_screen(const VirtualDisplay& display, const fs::path& png) {
    return display.screenshot(png) && shows_the_look(QImage(QString::fromStdString(png.string())));
}

// Waits for the client's start-up requests and for its main window on `screen` (its title
// begins with the product and its version); the window's id, empty when it never came.
std::string wait_for_the_main_window(const TestServer& ts, const VirtualDisplay& screen,
                                     const ClientHome& home) {
    EXPECT_TRUE(wait_for(
        [&] {
            return ts.count("GET", "/api/v1/me") > 0 && ts.count("GET", "/api/v1/worlds") > 0 &&
                   ts.count("GET", "/api/v1/sessions") > 0;
        },
        180s))
        << home.log();
    std::string window;
    EXPECT_TRUE(wait_for(
        [&] {
            window = xdotool(screen, {"search", "--onlyvisible", "--name", "^Brasmere [0-9]"});
            return !window.empty();
        },
        60s))
        << home.log();
    return window.substr(0, window.find('\n'));
}

// The window's place on the screen, from xdotool's "getwindowgeometry --shell" lines.
QRect window_geometry(const VirtualDisplay& screen, const std::string& window) {
    std::map<std::string, int> at;
    std::istringstream lines(xdotool(screen, {"getwindowgeometry", "--shell", window}));
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            at[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    return QRect(at["X"], at["Y"], at["WIDTH"], at["HEIGHT"]);
}

// The table paints right after the answers. A shot counts once the window's look is on it
// (many colours, the accent and the text colour) and the window has settled: the refresh's
// moving progress bar is gone, so two shots in a row are the same. Saved to `shot`, cut to
// `window`'s geometry.
void settled_picture(const VirtualDisplay& screen, const std::string& window, const fs::path& shot,
                     const ClientHome& home) {
    fs::create_directories(shot.parent_path());
    QImage image;
    EXPECT_TRUE(wait_for(
        [&] {
            if (!screen.screenshot(shot))
                return false;
            const QImage before = image;
            image = QImage(QString::fromStdString(shot.string()));
            if (image != before)
                return false;
            return shows_the_look(image);
        },
        60s))
        << home.log();
    if (const QRect at = window_geometry(screen, window); !window.empty() && !at.isEmpty())
        image.copy(at).save(QString::fromStdString(shot.string()));
}

TEST_F(WineWindowMode, ShowsTheWorldsAndASecondStartBringsTheFirstWindowForward) {
    TestServer ts;
    const int brasmere = ts.server.add_world("Brasmere", "Vikingos del norte");
    ts.server.add_version_files(brasmere, {{"Brasmere.db", "db"}, {"Brasmere.fwl", "fwl"}});
    ts.server.add_world("Nuevo");
    const VirtualDisplay& screen = display();
    ASSERT_FALSE(screen.name().empty()) << "Xvfb did not start";
    ClientHome home;
    configure(wine, home, ts.server.url());

    test::ChildProcess client(wine.argv("brasmereclient.exe", {}), wine.env(home));
    const std::string window = wait_for_the_main_window(ts, screen, home);
    // The picture, cut to the window, is kept for the README.
    settled_picture(screen, window, BRM_WINDOWS_SCREENSHOT, home);

    // A second start in the same folder hands over to the first window through its named pipe
    // and ends; the first comes forward, above another program's window that covered the
    // whole screen, and goes on.
    const fs::path check = home.root() / "check.png";
    test::ChildProcess cover({"/usr/bin/xmessage", "-geometry", "1280x800+0+0", "Otra ventana"},
                             {{"DISPLAY", screen.name()}}, {}, true);
    EXPECT_TRUE(wait_for([&] { return !look_on_screen(screen, check); }, 60s))
        << "the other window never covered the client";
    test::ChildProcess second(wine.argv("brasmereclient.exe", {}), wine.env(home));
    EXPECT_EQ(second.wait(120s), 0) << home.log();
    EXPECT_TRUE(wait_for([&] { return look_on_screen(screen, check); }, 60s))
        << "the first window did not come forward\n"
        << home.log();
    EXPECT_FALSE(client.wait(0ms)) << "the first window closed\n" << home.log();
    EXPECT_EQ(home.log().find(" ERROR "), std::string::npos) << home.log();
    expect_token_only_in_the_credential_manager(wine, home);
    client.kill(SIGTERM);
    client.wait(30s);
}

// Windows' own scale setting for the prefix's user, as a player sets 150 % (144 dpi), put back
// to Wine's default (96 dpi, no value) at the end. Run in the test's Wine session, so after
// its display is chosen.
class ScaledDesktop {
public:
    ScaledDesktop(const Installed& wine, int dpi) : wine_(wine) {
        EXPECT_EQ(reg({"add", KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", std::to_string(dpi),
                       "/f"}),
                  0);
    }
    ~ScaledDesktop() { reg({"delete", KEY, "/v", "LogPixels", "/f"}); }
    ScaledDesktop(const ScaledDesktop&) = delete;
    ScaledDesktop& operator=(const ScaledDesktop&) = delete;

private:
    static constexpr const char* KEY = R"(HKCU\Control Panel\Desktop)";
    std::optional<int> reg(std::vector<std::string> args) const {
        args.insert(args.begin(), {BRM_WINE, "reg"});
        test::ChildProcess step(args,
                                {{"WINEPREFIX", wine_.prefix.string()},
                                 {"WINEDEBUG", "-all"},
                                 {"DISPLAY", wine_.display}},
                                {}, true);
        return step.wait(120s);
    }
    const Installed& wine_;
};

// The most common small laptop screen (1366 × 768) at 150 %: the window opens scaled (its first
// height, 580 at 100 %, would be 870 and takes what the screen leaves, about 710), wholly on
// the screen, and shows the worlds.
TEST_F(WineWindowMode, At150PercentOnALaptopScreenTheWindowIsScaledAndFits) {
    TestServer ts;
    const int brasmere = ts.server.add_world("Brasmere", "Vikingos del norte");
    ts.server.add_version_files(brasmere, {{"Brasmere.db", "db"}, {"Brasmere.fwl", "fwl"}});
    ts.server.add_world("Nuevo");
    const VirtualDisplay& screen = display("1366x768x24");
    ASSERT_FALSE(screen.name().empty()) << "Xvfb did not start";
    const ScaledDesktop scaled(wine, 144);
    ClientHome home;
    configure(wine, home, ts.server.url());

    test::ChildProcess client(wine.argv("brasmereclient.exe", {}), wine.env(home));
    const std::string window = wait_for_the_main_window(ts, screen, home);
    ASSERT_FALSE(window.empty());
    settled_picture(screen, window,
                    fs::path(BRM_WINDOWS_SCREENSHOT).replace_extension() += "-150.png", home);
    const QRect at = window_geometry(screen, window);
    EXPECT_TRUE(QRect(0, 0, 1366, 768).contains(at))
        << at.x() << "," << at.y() << " " << at.width() << "x" << at.height();
    EXPECT_GT(at.height(), 660) << "not scaled";
    EXPECT_EQ(home.log().find(" ERROR "), std::string::npos) << home.log();
    client.kill(SIGTERM);
    client.wait(30s);
}

TEST_F(WineCommandLine, StatusAsJsonNamesEveryWorldAndGivesUnholdableNamesTheirOwnStatus) {
    TestServer ts;
    const int brasmere = ts.server.add_world("Brasmere");
    ts.server.add_version_files(brasmere, {{"Brasmere.db", "db"}, {"Brasmere.fwl", "fwl"}});
    for (const char* name : {"CON", "Mundo?", "Punto."})
        ts.server.add_version_files(ts.server.add_world(name),
                                    {{"world.db", "d"}, {"world.fwl", "f"}});
    ClientHome home;
    configure(wine, home, ts.server.url());

    test::ChildProcess cli(wine.argv("brasmere.exe", {"estado", "--json"}), wine.env(home));
    const std::string out = cli.read_all(180s);
    ASSERT_EQ(cli.wait(30s), 0) << out << home.log();
    const auto doc = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << out;
    std::map<std::string, std::string> status;
    for (const auto& w : doc.at("worlds"))
        status[w.at("name").get<std::string>()] = w.at("status").get<std::string>();
    ASSERT_EQ(status.size(), 4u) << out;
    for (const char* name : {"CON", "Mundo?", "Punto."})
        EXPECT_NE(status[name], status["Brasmere"]) << name << "\n" << out;
    expect_token_only_in_the_credential_manager(wine, home);
}

TEST_F(WineShortcutMode, PlaysASessionWithTheGameStartedInItsFolder) {
    TestServer ts;
    const int brasmere = ts.server.add_world("Brasmere", "Vikingos del norte");
    ts.server.add_version_files(
        brasmere, {{"Brasmere.db", std::string(40000, 'b')}, {"Brasmere.fwl", "fwl brasmere"}});
    const int con = ts.server.add_world("CON");
    ts.server.add_version_files(con, {{"world.db", "d"}, {"world.fwl", "f"}});
    ASSERT_FALSE(display().name().empty()) << "Xvfb did not start";
    ClientHome home;
    configure(wine, home, ts.server.url());
    const GameNameTurn turn;
    // Long enough to count as a real play and not as a hand-over to Steam (a minute).
    test::ChildProcess client(
        wine.argv("brasmereclient.exe",
                  {"--valheim-path", windows_path(home.game()), "-console", "ñandú y más"}),
        wine.env(home, {{"BRM_STAND_IN_SLEEP_MS", "62000"}}));

    const auto status = client.wait(600s);
    EXPECT_EQ(status, 0) << home.log();
    EXPECT_EQ(ts.count("POST", "/api/v1/sessions/start"), 1) << home.log();
    EXPECT_EQ(ts.count("POST", "/api/v1/sessions/end"), 1) << home.log();
    // The game ran in its own folder with its own arguments.
    const auto report = test::read_file(home.game().parent_path() / "stand_in_report.txt");
    EXPECT_NE(report.find("cwd=" + windows_path(home.game().parent_path())), std::string::npos)
        << report;
    EXPECT_NE(report.find("arg=-console\narg=ñandú y más\n"), std::string::npos) << report;
    // The world Windows can hold was installed; the one it cannot hold was left alone: not
    // fetched, nothing of it in the worlds folder.
    EXPECT_TRUE(fs::exists(home.worlds() / "Brasmere.db") ||
                fs::exists(home.worlds() / "Brasmere" / "Brasmere.db"))
        << home.log();
    const std::string con_path = "/api/v1/worlds/" + std::to_string(con) + "/";
    for (const auto& r : ts.server.requests())
        EXPECT_NE(r.path.rfind(con_path, 0), 0u) << r.method << " " << r.path;
    for (const auto& e : fs::directory_iterator(home.worlds()))
        EXPECT_NE(e.path().filename().string().rfind("CON", 0), 0u) << e.path();
    expect_token_only_in_the_credential_manager(wine, home);
}

// Runs last among the installed program's tests: the copy it leaves is the stand-in.
TEST_F(WineSelfUpdate, SwapsInTheOfferedExecutableAndRestartsItInTheInstalledFolder) {
    TestServer ts;
    devserver::ClientRelease release;
    release.version = "9.9.9";
    release.exe = BRM_FAKE_GAME;  // the stand-in reports how it was started
    release.changelog = {{"9.9.9", {"Una versión de prueba"}}};
    ts.server.set_client_release(release);
    const VirtualDisplay& screen = display();
    ASSERT_FALSE(screen.name().empty()) << "Xvfb did not start";
    ClientHome home;
    configure(wine, home, ts.server.url());
    const GameNameTurn turn;
    const fs::path folder = wine.folder();
    const auto old_size = fs::file_size(folder / "brasmereclient.exe");
    const fs::path report = folder / "stand_in_report.txt";
    fs::remove(report);

    test::ChildProcess client(
        wine.argv("brasmereclient.exe", {"--valheim-path", windows_path(home.game()), "-console"}),
        wine.env(home));
    // The offer's default button is "Aceptar".
    std::string window;
    ASSERT_TRUE(wait_for(
        [&] {
            window =
                xdotool(screen, {"search", "--onlyvisible", "--name", "Actualización del cliente"});
            return !window.empty();
        },
        240s))
        << home.log();
    window = window.substr(0, window.find('\n'));
    xdotool(screen, {"windowactivate", "--sync", window});
    xdotool(screen, {"key", "--window", window, "Return"});

    EXPECT_TRUE(wait_for([&] { return fs::exists(report); }, 240s)) << home.log();
    EXPECT_TRUE(client.wait(120s).has_value()) << "the old client did not end\n" << home.log();
    const std::string text = fs::exists(report) ? test::read_file(report) : "";
    EXPECT_NE(text.find("\\BrasmereClient\\brasmereclient.exe\n"), std::string::npos) << text;
    // The same shortcut again: the game's path in the option's "=" form, then the game's own.
    EXPECT_NE(text.find("arg=--valheim-path=" + windows_path(home.game()) + "\narg=-console\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(fs::file_size(folder / "brasmereclient.exe"), fs::file_size(BRM_FAKE_GAME));
    EXPECT_TRUE(fs::exists(folder / "brasmereclient.old.exe"));
    EXPECT_EQ(fs::file_size(folder / "brasmereclient.old.exe"), old_size);
    EXPECT_FALSE(fs::exists(folder / "brasmereclient.new.exe"));
    // The uninstaller checks that nothing but its own files remain.
    fs::remove(report);
}

}  // namespace
}  // namespace brm::e2e
