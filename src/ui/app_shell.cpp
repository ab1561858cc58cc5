#include "ui/app_shell.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "ui/error_hook.h"
#include "ui/theme.h"
#include "ui/title_bar.h"

namespace brm::ui {
namespace {

// QApplication keeps references to argc and argv for its whole life.
int app_argc = 1;
char app_name[] = "brasmereclient";
char* app_argv[] = {app_name, nullptr};

void load_spanish(QApplication& app) {
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* name : {"qtbase_es", "qt_es"}) {
        auto* translator = new QTranslator(&app);
        if (translator->load(QLatin1String(name), dir))
            app.installTranslator(translator);
        else
            delete translator;
    }
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        report_interface_error(std::current_exception());
        return false;
    }
}

std::unique_ptr<Application> create_application() {
    auto app = std::make_unique<Application>(app_argc, app_argv);
    QApplication::setApplicationName(QStringLiteral("BrasmereClient"));
    QApplication::setApplicationDisplayName(QStringLiteral("Brasmere"));
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Argentina));
    load_spanish(*app);
    theme::apply(*app);
    os::use_dark_title_bars(*app);
    return app;
}

}  // namespace brm::ui
