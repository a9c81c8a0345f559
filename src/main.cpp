// Velno's entry: the installer's setup command or the desktop application.

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#if defined(__linux__)
#include "platform/linux/x11_connection.h"
#endif

#include "app/cli_setup.h"
#include "app/run_app.h"

namespace {

bool has_flag(int argc, char** argv, std::string_view flag) {
    for (int i = 1; i < argc; ++i)
        if (flag == argv[i]) return true;
    return false;
}

#if defined(__linux__)
// Global hotkeys, key injection and the clipboard tools all speak X11.
bool x11_display_reachable() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    // The first X11 call of the process: it also makes Xlib thread-safe and installs
    // the error handler that keeps a refused request from ending the program.
    return velno::X11Connection().ok();
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // The installer runs this without any window, possibly without a display; the
    // credential store still needs an event loop.
    if (has_flag(argc, argv, "--setup-provider")) {
        QCoreApplication app(argc, argv);
        return velno::run_setup(argc, argv);
    }
#if defined(__linux__)
    if (!x11_display_reachable()) {
        std::fputs("Velno needs an X11 display: start it inside an X11 session (DISPLAY is not set or not reachable).\n",
                   stderr);
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velno"));
    QApplication::setQuitOnLastWindowClosed(false);

    velno::RunOptions options;
    options.start_minimized = has_flag(argc, argv, "--minimized");
    velno::run_app(options);
    return 0;
}
