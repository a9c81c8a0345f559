#pragma once
// The thread that serves one X11 selection of this program over a connection of its
// own. It sleeps in poll() on the X connection and a wake pipe, so an idle clipboard
// costs no wake-ups; a time limit applies only while a transfer is under way. Work
// from other threads is posted to it and runs there, since only this thread touches
// the connection.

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
    // Connects and starts the thread for the selection named `selection_name`
    // ("CLIPBOARD", "PRIMARY"); throws PlatformError when there is no display.
    explicit SelectionThread(const char* selection_name);
    ~SelectionThread();
    SelectionThread(const SelectionThread&) = delete;
    SelectionThread& operator=(const SelectionThread&) = delete;

    // Runs `task` on the thread; tasks run in the order posted.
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
    bool stopping_ = false;  // set by the last task; read on the thread only
    std::thread thread_;
};

}  // namespace velno::x11
