// Velno's entry: the installer's setup command or the desktop application.

#include <QApplication>

#include <cstdio>
#include <string_view>

#include "app/cli_setup.h"
#include "app/run_app.h"
#include "platform/services.h"

namespace {

bool has_flag(int argc, char** argv, std::string_view flag) {
    for (int i = 1; i < argc; ++i)
        if (flag == argv[i]) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // The installer runs this without any window, possibly without a display; the
    // credential store still needs an event loop.
    if (has_flag(argc, argv, "--setup-provider")) {
        QCoreApplication app(argc, argv);
        return velno::run_setup(argc, argv);
    }
    if (const auto why_not = velno::platform_services()->session->open()) {
        std::fprintf(stderr, "%s\n", why_not->c_str());
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velno"));
    QApplication::setQuitOnLastWindowClosed(false);

    velno::RunOptions options;
    options.start_minimized = has_flag(argc, argv, "--minimized");
    velno::run_app(options);
    return 0;
}
