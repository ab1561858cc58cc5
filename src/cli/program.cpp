#include "cli/program.h"

#include <QCoreApplication>
#include <QStringList>

#include <iostream>
#include <string>
#include <vector>

#include "cli/app.h"
#include "cli/console.h"
#include "credentials/system_store.h"

namespace brm::cli {

int program(int argc, char** argv, std::function<bool()> game_running) {
    prepare_console();
    // The system's token store works through Qt's event loop. Qt reads the arguments itself
    // (as UTF-16 on Windows), and a QCoreApplication takes none of them away.
    QCoreApplication app(argc, argv);
    std::vector<std::string> args;
    const QStringList all = QCoreApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i)
        args.push_back(all[i].toStdString());

    Io io{std::cin, std::cout, std::cerr, is_terminal(stdin), is_terminal(stderr)};
    Platform platform;
    platform.make_store = [](const std::filesystem::path& app_dir) {
        return credentials::make_credential_store(app_dir);
    };
    platform.game_running = std::move(game_running);
    return run_main(args, io, platform);
}

}  // namespace brm::cli
