// A small program around the real tray, as the controller will hold it: a UI root
// drains the dispatch queue, and each callback reports on standard output which
// thread it ran on and how many functions went through dispatch so far. Quit stops
// like the controller does: it removes the tray and ends the program.

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <thread>

#include "support/dispatch.h"
#include "ui/tray_icon.h"
#include "ui/ui_root.h"

namespace {

std::thread::id g_ui_thread;
std::atomic<int> g_dispatched{0};
int g_quits = 0;

void report(const char* event) {
    std::printf("%s ui_thread=%d dispatched=%d\n", event, std::this_thread::get_id() == g_ui_thread ? 1 : 0,
                g_dispatched.load());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    g_ui_thread = std::this_thread::get_id();
    velno::UiRoot root;

    std::unique_ptr<velno::SystemTray> tray;
    tray = std::make_unique<velno::SystemTray>(
        "Velno", [] { report("show"); }, [] { report("history"); }, [] { report("settings"); },
        [&] {
            ++g_quits;
            report("quit");
            tray->quit();  // the controller's stop; must not come back here
            QTimer::singleShot(300, &app, [] {
                std::printf("stopped quits=%d\n", g_quits);
                std::fflush(stdout);
                QApplication::quit();
            });
        },
        [](std::function<void()> fn) {
            ++g_dispatched;
            velno::dispatch(std::move(fn));
        });
    std::printf("tray visible=%d\n", tray->is_visible() ? 1 : 0);
    std::fflush(stdout);
    return QApplication::exec();
}
