#include "ui/ui_root.h"

#include <QApplication>
#include <QCloseEvent>

#include "support/dispatch.h"

namespace velno {

RootWindow::RootWindow(QWidget* parent) : QWidget(parent) {}

void RootWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (close_handler_) close_handler_();
}

void RootWindow::show_and_focus() {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

UiRoot::UiRoot() : window_(new RootWindow) {
    timer_.setSingleShot(true);
    timer_.setInterval(DISPATCH_INTERVAL_MS);
    QObject::connect(&timer_, &QTimer::timeout, [this] { drain_and_reschedule(); });
    set_dispatch_ui_root(true);
    timer_.start();
}

UiRoot::~UiRoot() {
    timer_.stop();
    set_dispatch_ui_root(false);
    delete window_;
}

void UiRoot::drain_and_reschedule() {
    drain_dispatch_queue();
    timer_.start();
}

void run_ui_event_loop() { QApplication::exec(); }

}  // namespace velno
