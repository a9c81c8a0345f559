// Velno's entry: the installer's setup command or the desktop application.

#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

#include "app/cli_setup.h"
#include "app/command_line.h"
#include "app/crash_dumps.h"
#include "app/run_app.h"
#include "platform/services.h"
#include "store/app_info.h"

int main(int argc, char** argv) {
    const velno::CommandLine line = velno::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto status = velno::answer_without_running(line)) return *status;
    // Both the setup command and the application hold API keys in memory.
    velno::disable_crash_dumps_unless_allowed();
    // The installer runs this without any window, possibly without a display; the
    // credential store still needs an event loop.
    if (line.action == velno::CommandLine::Action::Setup) {
        QCoreApplication app(argc, argv);
        return velno::run_setup(argc, argv);
    }
    if (const auto why_not = velno::platform_services()->session->open()) {
        std::fprintf(stderr, "%s\n", why_not->c_str());
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velno"));
    // Lets the desktop pair the windows with the installed menu entry and its icon.
    QApplication::setDesktopFileName(QString::fromLatin1(velno::APP_ID));
    QApplication::setQuitOnLastWindowClosed(false);

    velno::RunOptions options;
    options.start_minimized = line.start_minimized;
    velno::run_app(options);
    return 0;
}
