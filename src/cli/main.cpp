// `brasmere`: the client's command line, for scripts and for players without a desktop.

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "cli/app.h"
#include "game/valheim.h"
#include "ui/keychain_store.h"

namespace {

bool is_terminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return ::isatty(::fileno(stream)) != 0;
#endif
}

#ifdef _WIN32
// UTF-8 output, and the escape sequences of the progress line understood.
void prepare_console() {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(err, &mode))
        SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    prepare_console();
#endif
    // The system's token store works through Qt's event loop. Qt reads the arguments itself
    // (as UTF-16 on Windows), and a QCoreApplication takes none of them away.
    QCoreApplication app(argc, argv);
    std::vector<std::string> args;
    const QStringList all = QCoreApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i)
        args.push_back(all[i].toStdString());

    brm::cli::Io io{std::cin, std::cout, std::cerr, is_terminal(stdin), is_terminal(stderr)};
    brm::cli::Platform platform;
    platform.make_store = [](const std::filesystem::path& app_dir) {
        return brm::ui::make_credential_store(app_dir);
    };
    platform.game_running = [] { return brm::valheim::is_running(); };
    return brm::cli::run_main(args, io, platform);
}
