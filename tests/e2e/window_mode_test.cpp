// Window mode on a real X server: the client refreshes against the reference server and its
// window shows on screen.

#include <gtest/gtest.h>

#include <signal.h>

#include <QColor>
#include <QImage>
#include <QSet>

#include "e2e/client_home.h"

namespace brm::e2e {
namespace {

using namespace std::chrono_literals;

// What a screenshot holds: how many colours, and whether the accent and the text colour of the
// look appear (the monogram, the titles, the table).
struct ScreenLook {
    int colours = 0;
    bool accent = false;
    bool text = false;
};

ScreenLook look_of(const QImage& image) {
    ScreenLook look;
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            seen.insert(c.rgb());
            look.accent |= c.red() > 220 && c.green() > 100 && c.green() < 150 && c.blue() < 60;
            look.text |= c.red() > 220 && c.green() > 210 && c.blue() > 190;
        }
    }
    look.colours = seen.size();
    return look;
}

TEST(WindowMode, RefreshesAgainstTheServerAndShowsTheWindow) {
    TestServer ts;
    const int brasmere = ts.server.add_world("Brasmere", "Vikingos del norte");
    ts.server.add_version_files(brasmere, {{"Brasmere.db", "db"}, {"Brasmere.fwl", "fwl"}});
    ts.server.add_world("Nuevo");
    ClientHome home;
    home.configure(ts.server.url());
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";

    test::ChildProcess client({BRM_CLIENT_EXE},
                              home.env({{"DISPLAY", display.name()}, {"QT_QPA_PLATFORM", "xcb"}}));
    // The first refresh: who I am, the worlds and who is playing, in whatever order.
    EXPECT_TRUE(wait_for(
        [&] {
            return ts.count("GET", "/api/v1/me") > 0 && ts.count("GET", "/api/v1/worlds") > 0 &&
                   ts.count("GET", "/api/v1/sessions") > 0;
        },
        60s))
        << home.log();

    // The table fills right after the answers; look until the window shows its look.
    const auto png = home.root() / "main-window.png";
    ScreenLook look;
    wait_for(
        [&] {
            if (!display.screenshot(png))
                return false;
            look = look_of(QImage(QString::fromStdString(png.string())));
            return look.colours > 40 && look.accent && look.text;
        },
        30s);
    EXPECT_GT(look.colours, 40) << "a blank or nearly blank screen";
    EXPECT_TRUE(look.accent) << "no accent colour on screen";
    EXPECT_TRUE(look.text) << "no text colour on screen";
    EXPECT_FALSE(client.wait(0ms)) << "the window closed by itself\n" << home.log();
    EXPECT_EQ(home.log().find(" ERROR "), std::string::npos) << home.log();
    client.kill(SIGTERM);
    EXPECT_TRUE(client.wait(20s));
}

}  // namespace
}  // namespace brm::e2e
