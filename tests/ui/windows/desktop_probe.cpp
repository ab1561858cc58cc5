// Another program for the Win32 cases of the ui tests:
//   brm_desktop_probe cover TITLE
//       a plain window of another program, titled TITLE, that takes the foreground and stays
//       until the test ends this process;
//   brm_desktop_probe second-start FOLDER
//       a second window-mode start on the application folder FOLDER, as the program makes it:
//       exits 0 when the folder's window took the request, 1 when this process became the
//       window instead, 2 on a usage error.
#include <windows.h>

#include <QCoreApplication>
#include <QStringList>

#include <filesystem>

#include "ui/single_instance.h"

namespace {

LRESULT CALLBACK cover_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcW(window, message, w, l);
}

int cover(const std::wstring& title) {
    WNDCLASSW kind{};
    kind.lpfnWndProc = cover_procedure;
    kind.hInstance = GetModuleHandleW(nullptr);
    kind.lpszClassName = L"BrmDesktopProbe";
    kind.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassW(&kind);
    // Large enough to cover the test's windows.
    HWND window = CreateWindowExW(0, kind.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0,
                                  1200, 780, nullptr, nullptr, kind.hInstance, nullptr);
    if (!window)
        return 1;
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3)
        return 2;
    if (args[1] == QLatin1String("cover"))
        return cover(args[2].toStdWString());
    if (args[1] == QLatin1String("second-start")) {
        brm::ui::SingleInstance instance(std::filesystem::path(args[2].toStdWString()));
        return instance.claim() ? 1 : 0;
    }
    return 2;
}
