#include "ui/ui_root.h"

#include <QApplication>
#include <QCloseEvent>
#include <QSocketNotifier>

#include <utility>

#include "support/dispatch.h"

namespace velno {

RootWindow::RootWindow(QWidget* parent) : QWidget(parent) {}

void RootWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (close_handler_) close_handler_();
}

void RootWindow::setVisible(bool visible) {
    if (visible && before_first_show_) std::exchange(before_first_show_, nullptr)();
    QWidget::setVisible(visible);
}

void RootWindow::show_and_focus() {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

UiRoot::UiRoot() : window_(new RootWindow) {
    set_dispatch_ui_root(true);
    // Posting an event is safe from any thread; the drain runs on the thread the
    // drainer lives on, this one. The wake-up is removed (under the queue's lock)
    // before the drainer goes, so nothing posts to it afterwards.
    set_dispatch_wake([drainer = &drainer_] {
        QMetaObject::invokeMethod(drainer, [] { drain_dispatch_queue(); }, Qt::QueuedConnection);
    });
}

UiRoot::~UiRoot() {
    set_dispatch_ui_root(false);
    delete window_;
}

void run_ui_event_loop() { QApplication::exec(); }

void watch_readable(int descriptor, std::function<void()> on_readable) {
    auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [on_readable = std::move(on_readable)] { on_readable(); });
}

}  // namespace velno
