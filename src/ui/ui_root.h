#pragma once
// The UI root: the program's top-level window, and the drains of the dispatch
// queue on the UI thread, one posted event each time work arrives in an empty queue.

#include <functional>

#include <QObject>
#include <QWidget>

namespace velno {

class RootWindow : public QWidget {
    Q_OBJECT
public:
    explicit RootWindow(QWidget* parent = nullptr);
    // What a close request from the window manager does; the window itself stays
    // open (the handler hides it or quits).
    void set_close_handler(std::function<void()> handler) { close_handler_ = std::move(handler); }

    // Called once, right before the window is first shown, however that happens:
    // the contents are built then, so a program that stays in the tray never
    // builds them.
    void set_before_first_show(std::function<void()> build) { before_first_show_ = std::move(build); }

    // Shows the window (restored if minimised), raises it and gives it keyboard focus.
    void show_and_focus();

    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> close_handler_;
    std::function<void()> before_first_show_;
};

class UiRoot {
public:
    // Creates the root window and marks the dispatch queue as having a UI root whose
    // event loop drains it whenever something is queued.
    UiRoot();
    // Stops draining; later dispatch calls run on their caller's thread.
    ~UiRoot();
    UiRoot(const UiRoot&) = delete;
    UiRoot& operator=(const UiRoot&) = delete;

    RootWindow* window() const { return window_; }

private:
    RootWindow* window_;
    QObject drainer_;  // receives the drain requests posted from any thread
};

// Runs the UI event loop until the program quits.
void run_ui_event_loop();

// Has the UI event loop call `on_readable` whenever `descriptor` can be read, for as
// long as the application runs. Needs the application object.
void watch_readable(int descriptor, std::function<void()> on_readable);

}  // namespace velno
