#pragma once
// Finding and driving top-level windows on the test display, the way a user or a
// window manager would.

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/wait_until.h"

namespace velno::testing {

class X11Display {
public:
    X11Display();  // the display named by DISPLAY; throws when it cannot be opened
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;
    Display* get() const { return display_; }

    // Client windows whose title (_NET_WM_NAME or WM_NAME) is exactly `title`.
    std::vector<Window> windows_titled(const std::string& title);
    bool is_viewable(Window window);
    // The process that owns the window (_NET_WM_PID), or 0.
    long window_pid(Window window);
    // Asks the window to close as a window manager's close button does.
    void request_close(Window window);
    void iconify(Window window);
    Window active_window();
    // The colour of one pixel of the window, as 0xRRGGBB.
    unsigned long pixel(Window window, int x, int y);

private:
    Display* display_;
};

}  // namespace velno::testing
