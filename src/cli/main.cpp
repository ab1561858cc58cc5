// `brasmere`: the client's command line, for scripts and for players without a desktop.

#include <QCoreApplication>
#include <QStringList>

#include <iostream>
#include <string>
#include <vector>

#include "cli/app.h"
#include "cli/console.h"
#include "game/valheim.h"
#include "ui/keychain_store.h"

int main(int argc, char** argv) {
    brm::cli::prepare_console();
    // The system's token store works through Qt's event loop. Qt reads the arguments itself
    // (as UTF-16 on Windows), and a QCoreApplication takes none of them away.
    QCoreApplication app(argc, argv);
    std::vector<std::string> args;
    const QStringList all = QCoreApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i)
        args.push_back(all[i].toStdString());

    brm::cli::Io io{std::cin, std::cout, std::cerr, brm::cli::is_terminal(stdin),
                    brm::cli::is_terminal(stderr)};
    brm::cli::Platform platform;
    platform.make_store = [](const std::filesystem::path& app_dir) {
        return brm::ui::make_credential_store(app_dir);
    };
    platform.game_running = [] { return brm::valheim::is_running(); };
    return brm::cli::run_main(args, io, platform);
}
