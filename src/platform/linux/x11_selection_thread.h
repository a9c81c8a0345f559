#pragma once
// The thread that serves one X11 selection of this program over a connection of its
// own. It sleeps in poll() on the X connection and a wake pipe, so a clipboard in
// use costs no wake-ups; a time limit applies only while a transfer is under way.
// Work from other threads is posted to it and runs there, since only this thread
// touches the connection. The thread runs only while there is something to do or
// to serve: it starts with the first task posted and ends once it owns nothing and
// no read, transfer or hand-over is under way, so an unused clipboard holds none.

#include <X11/Xlib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_selection_common.h"
#include "platform/linux/x11_selection_owner.h"
#include "platform/linux/x11_selection_reader.h"

namespace velno::x11 {

class SelectionThread {
public:
    // Connects for the selection named `selection_name` ("CLIPBOARD", "PRIMARY");
    // throws PlatformError when there is no display. The thread starts with the
    // first task.
    explicit SelectionThread(const char* selection_name);
    ~SelectionThread();
    SelectionThread(const SelectionThread&) = delete;
    SelectionThread& operator=(const SelectionThread&) = delete;

    // Runs `task` on the thread, starting it when it is not running; tasks run in
    // the order posted.
    void post(std::function<void()> task);

    // For tasks, on the thread only.
    Display* display() const { return connection_.get(); }
    Atom selection() const { return selection_; }
    const SelectionAtoms& atoms() const { return *atoms_; }
    SelectionOwner& owner() { return *owner_; }
    SelectionReader& reader() { return *reader_; }
    // Asks the clipboard manager to take over what we own (SAVE_TARGETS) and keeps
    // serving it until the manager answers or `limit` passes; `done` hears whether
    // the manager confirmed. Without a manager it is told false at once.
    void hand_over(std::chrono::milliseconds limit, std::function<void(bool)> done);

private:
    struct HandOver {
        SteadyTime deadline;
        std::function<void(bool)> done;
    };
    void run();
    void run_tasks();
    // On the thread: nothing owned and nothing under way.
    bool idle();
    // On the thread, when idle: true when it may end (no task came meanwhile), after
    // marking it as not running under the tasks' lock.
    bool may_end();
    void handle(XEvent& event);
    void expire();
    int poll_timeout() const;
    void finish_hand_over(bool saved);

    X11Connection connection_;
    Window window_ = 0;
    Atom selection_ = None;
    std::optional<SelectionAtoms> atoms_;
    std::optional<SelectionOwner> owner_;
    std::optional<SelectionReader> reader_;
    std::optional<HandOver> hand_over_;

    int wake_read_ = -1;
    int wake_write_ = -1;
    std::mutex tasks_mutex_;
    std::deque<std::function<void()>> tasks_;
    bool running_ = false;   // under tasks_mutex_, which also guards thread_ itself
    bool stopping_ = false;  // set by the last task; read on the thread only
    std::thread thread_;
};

}  // namespace velno::x11
