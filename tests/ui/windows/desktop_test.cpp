// The Windows files of the windows, met for real: Qt's windows platform under Wine (or Windows),
// real windows of this program and of another one, the real named pipe of the one-window rule,
// and what each file does read back through the Win32 API.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, which it needs.
#include <dwmapi.h>

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../modal_script.h"
#include "support/temp_dir.h"
#include "ui/attention.h"
#include "ui/qt_dialogs.h"
#include "ui/single_instance.h"
#include "ui/title_bar.h"
#include "ui/window_front.h"
#include "update/self_path.h"

namespace brm::ui {
namespace {

namespace fs = std::filesystem;
using test::ModalScript;
using test::spin_until;

constexpr DWORD IMMERSIVE_DARK_MODE = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE

// Skips a case unless Qt draws on the system's own windows: only there is a window's handle a
// window of the system.
#define REQUIRE_WINDOWS_PLATFORM()                                                            \
    if (QGuiApplication::platformName() != QLatin1String("windows"))                          \
    GTEST_SKIP() << "solo con la plataforma windows de Qt (QT_QPA_PLATFORM=windows), no con " \
                 << QGuiApplication::platformName().toStdString()

HWND hwnd_of(QWidget* window) {
    return reinterpret_cast<HWND>(window->winId());
}

bool is_topmost(HWND window) {
    return (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

DWORD process_of(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

// A process of the probe program beside this one (tests/ui/windows/desktop_probe.cpp), ended
// with the object.
class Probe {
public:
    explicit Probe(const std::wstring& args) {
        const fs::path exe = updater::executable_path().parent_path() / "brm_desktop_probe.exe";
        std::wstring line = L"\"" + exe.wstring() + L"\" " + args;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        started_ = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &si, &pi_);
        EXPECT_TRUE(started_) << "no arrancó " << exe.string() << ": " << GetLastError();
    }
    ~Probe() {
        if (!started_)
            return;
        TerminateProcess(pi_.hProcess, 9);
        WaitForSingleObject(pi_.hProcess, 10000);
        CloseHandle(pi_.hThread);
        CloseHandle(pi_.hProcess);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    DWORD pid() const { return started_ ? pi_.dwProcessId : 0; }
    // The exit status once the process has ended, else absent (the UI thread keeps serving).
    std::optional<DWORD> ended() const {
        DWORD status = STILL_ACTIVE;
        if (!started_ || WaitForSingleObject(pi_.hProcess, 0) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(pi_.hProcess, &status))
            return std::nullopt;
        return status;
    }

private:
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

// Another program's window, which has taken the foreground from ours.
class Cover : public Probe {
public:
    Cover() : Probe(L"cover \"Otro programa\"") {}
    bool has_foreground() const { return process_of(GetForegroundWindow()) == pid(); }
};

// A top-level window of ours on the screen, the system's foreground window.
struct OurWindow {
    explicit OurWindow(const QString& title) {
        window.setWindowTitle(title);
        window.resize(500, 320);
        window.move(120, 90);
        window.show();
        window.activateWindow();
        spin_until([&] { return window.isActiveWindow(); });
    }
    HWND hwnd() { return hwnd_of(&window); }
    bool in_front() { return GetForegroundWindow() == hwnd(); }
    QWidget window;
};

// What bring_to_front finds, and how it is set up from a shown window of ours that another
// program then covers.
struct FrontCase {
    const char* name;
    std::function<void(QWidget&)> before;
};

TEST(Win32Front, OurWindowComesOverAnotherProgramsAndStaysAboveItOnlyForThePulse) {
    REQUIRE_WINDOWS_PLATFORM();
    const FrontCase cases[] = {
        {"cubierta", [](QWidget&) {}},
        {"minimizada", [](QWidget& w) { w.showMinimized(); }},
        {"oculta", [](QWidget& w) { w.hide(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OurWindow ours("Brasmere al frente");
        Cover cover;
        ASSERT_TRUE(spin_until([&] { return cover.has_foreground(); }))
            << "el otro programa no tomó el primer plano";
        ASSERT_TRUE(spin_until([&] { return !ours.window.isActiveWindow(); }));
        c.before(ours.window);
        bring_to_front(&ours.window);
        // Above every ordinary window at once, and the foreground window.
        EXPECT_TRUE(is_topmost(ours.hwnd()));
        EXPECT_TRUE(spin_until([&] { return ours.in_front(); }))
            << "el primer plano es de " << process_of(GetForegroundWindow()) << " (el otro programa: "
            << cover.pid() << ", este: " << GetCurrentProcessId() << ")";
        EXPECT_TRUE(IsWindowVisible(ours.hwnd()));
        EXPECT_FALSE(IsIconic(ours.hwnd()));
        // Then an ordinary window again, still in front.
        EXPECT_TRUE(spin_until([&] { return !is_topmost(ours.hwnd()); }, 10000));
        EXPECT_TRUE(ours.in_front());
        EXPECT_TRUE(spin_until([&] { return ours.window.isActiveWindow(); }));
    }
}

// The dark title bar: what the system answered for each window that asked, and the attribute
// read back where the system can answer that.
TEST(Win32TitleBar, EveryTopLevelWindowAsksForTheDarkBarAndNoChildDoes) {
    REQUIRE_WINDOWS_PLATFORM();
    struct Seen {
        std::optional<long> result;
        HWND hwnd = nullptr;
    };
    OurWindow top("Brasmere barra");
    QWidget child(&top.window);
    child.setAttribute(Qt::WA_NativeWindow);  // a window handle of its own inside the top one
    child.resize(80, 40);
    child.show();
    QWidget unshown;
    Seen dialog;
    ModalScript script;
    script.then("Barra oscura", QStringLiteral("Aceptar"), [&](QWidget* d) {
        dialog = {os::dark_title_bar_result(d), hwnd_of(d)};
    });
    info(&top.window, "Barra oscura", "Un diálogo.");

    const struct {
        const char* name;
        Seen seen;
        bool asks;
    } cases[] = {
        {"ventana", {os::dark_title_bar_result(&top.window), top.hwnd()}, true},
        {"diálogo", dialog, true},
        {"hija con ventana propia", {os::dark_title_bar_result(&child), hwnd_of(&child)}, false},
        {"nunca mostrada", {os::dark_title_bar_result(&unshown), nullptr}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.asks) {
            EXPECT_FALSE(c.seen.result.has_value()) << *c.seen.result;
            continue;
        }
        ASSERT_TRUE(c.seen.result.has_value()) << "la ventana no pidió la barra oscura";
        EXPECT_EQ(*c.seen.result, S_OK);
        BOOL dark = FALSE;
        const HRESULT read =
            DwmGetWindowAttribute(c.seen.hwnd, IMMERSIVE_DARK_MODE, &dark, sizeof dark);
        if (SUCCEEDED(read))
            EXPECT_TRUE(dark);
        else  // Wine 8 answers E_NOTIMPL: only the answer to the request tells then.
            std::printf(
                "El sistema no lee la barra oscura (0x%08lx): vale su respuesta al "
                "pedido.\n",
                static_cast<unsigned long>(read));
    }
}

// The X11 driver of Wine turns FlashWindowEx into a request for attention to the window
// manager; the test's watcher (tests/windows/attention_watch.cpp) writes one line per request,
// "add TITLE" or "remove TITLE", to the file BRM_ATTENTION_LOG names.
class Win32Attention : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_WINDOWS_PLATFORM();
        const QString log = qEnvironmentVariable("BRM_ATTENTION_LOG");
        if (log.isEmpty())
            GTEST_SKIP() << "sin BRM_ATTENTION_LOG: nadie mira los pedidos de atención";
        log_ = fs::path(log.toStdWString());
        // What the main window asks for when the setting is on.
        set_attention_hook([](QWidget* window) { QApplication::alert(window); });
    }
    void TearDown() override { set_attention_hook({}); }

    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Index of the first request "`action` `title`" from line `from` on, once it has come (Qt
    // may add the program's name to a window's title).
    std::optional<std::size_t> wait_for(const std::string& action, const std::string& title,
                                        std::size_t from) {
        const std::string wanted = action + " " + title;
        std::optional<std::size_t> at;
        spin_until(
            [&] {
                const auto lines = requests();
                for (std::size_t i = from; i < lines.size() && !at; ++i)
                    if (lines[i].rfind(wanted, 0) == 0)
                        at = i;
                return at.has_value();
            },
            15000);
        return at;
    }

    fs::path log_;
};

TEST_F(Win32Attention, AWindowInTheBackgroundAsksTheTaskbarUntilItIsActive) {
    OurWindow ours("Brasmere espera");
    ASSERT_FALSE(needs_attention(&ours.window));
    Cover cover;
    ASSERT_TRUE(spin_until([&] { return cover.has_foreground(); }));
    // Qt learns of it from the system's messages.
    ASSERT_TRUE(spin_until([&] { return needs_attention(&ours.window); }));
    const std::size_t before = requests().size();
    request_attention(&ours.window, needs_attention(&ours.window));
    const auto added = wait_for("add", "Brasmere espera", before);
    ASSERT_TRUE(added.has_value())
        << "ningún pedido de atención: " << testing::PrintToString(requests());
    // The player comes back to the window: the taskbar stops asking.
    bring_to_front(&ours.window);
    EXPECT_TRUE(wait_for("remove", "Brasmere espera", *added + 1).has_value())
        << testing::PrintToString(requests());
}

// A question over a window in the background reaches the player either way: Windows may refuse
// the foreground to a program in the background, and then the taskbar asks; Wine never refuses
// it, and then the window is in front when the question opens (and asks nothing).
TEST_F(Win32Attention, AQuestionOverAWindowInTheBackgroundReachesThePlayer) {
    OurWindow ours("Brasmere pregunta");
    Cover cover;
    ASSERT_TRUE(spin_until([&] { return cover.has_foreground(); }));
    ASSERT_TRUE(spin_until([&] { return needs_attention(&ours.window); }));
    const std::size_t before = requests().size();
    bool in_front_while_open = false;
    ModalScript script;
    script.then("Pregunta", QStringLiteral("Aceptar"), [&](QWidget* dialog) {
        const HWND front = GetForegroundWindow();
        in_front_while_open = front == ours.hwnd() || front == hwnd_of(dialog);
    });
    info(&ours.window, "Pregunta", "¿Seguimos?");
    const auto lines = requests();
    const bool asked = std::any_of(
        lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
        [](const std::string& line) { return line.rfind("add Brasmere pregunta", 0) == 0; });
    EXPECT_TRUE(in_front_while_open || asked) << testing::PrintToString(lines);
}

TEST_F(Win32Attention, AQuestionOverTheActiveWindowAsksNothing) {
    OurWindow ours("Brasmere activa");
    ASSERT_TRUE(ours.in_front());
    const std::size_t before = requests().size();
    ModalScript script;
    script.then("Pregunta", QStringLiteral("Aceptar"));
    info(&ours.window, "Pregunta", "¿Seguimos?");
    // A window in the background asks after it, so every request of the question has come
    // by the time this one has.
    OurWindow marker("Brasmere marca");
    Cover cover;
    ASSERT_TRUE(spin_until([&] { return cover.has_foreground(); }));
    ASSERT_TRUE(spin_until([&] { return !marker.window.isActiveWindow(); }));
    QApplication::alert(&marker.window);
    const auto at = wait_for("add", "Brasmere marca", before);
    ASSERT_TRUE(at.has_value());
    const auto lines = requests();
    for (std::size_t i = before; i < *at; ++i)
        EXPECT_EQ(lines[i].find("Brasmere activa"), std::string::npos) << lines[i];
}

// The one-window rule's named pipe: a second start, another process, reaches the first
// window, which comes over the program that had the foreground.
TEST(Win32OneWindow, ASecondStartBringsTheFirstWindowForwardThroughTheNamedPipe) {
    REQUIRE_WINDOWS_PLATFORM();
    test::TempDir dir;
    SingleInstance first(dir.path());
    ASSERT_TRUE(first.claim());
    OurWindow ours("Brasmere primera");
    int asked = 0;
    QObject::connect(&first, &SingleInstance::activation_requested, &ours.window, [&] {
        ++asked;
        bring_to_front(&ours.window);
    });
    Cover cover;
    ASSERT_TRUE(spin_until([&] { return cover.has_foreground(); }));

    Probe second(L"second-start \"" + dir.path().wstring() + L"\"");
    std::optional<DWORD> status;
    EXPECT_TRUE(spin_until([&] { return (status = second.ended()).has_value(); }, 20000));
    EXPECT_EQ(status, std::optional<DWORD>(0)) << "la segunda instancia no fue atendida";
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(spin_until([&] { return ours.in_front(); }));
    // The pipe is the system's: \\.\pipe\ and the folder's name.
    const std::wstring pipe = L"\\\\.\\pipe\\" + window_server_name(dir.path()).toStdWString();
    EXPECT_TRUE(WaitNamedPipeW(pipe.c_str(), 2000)) << GetLastError();
}

}  // namespace
}  // namespace brm::ui
