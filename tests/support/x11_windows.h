#pragma once
// Finding and driving top-level windows on the test display, the way a user or a
// window manager would.

#include <X11/Xlib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/wait_until.h"

namespace velno::testing {

class X11Display {
public:
    // The display `name`, or the one named by DISPLAY; throws when it cannot be opened.
    explicit X11Display(const std::string& name = {});
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;
    Display* get() const { return display_; }

    // The root window and every window below it, parents before children.
    std::vector<Window> all_windows();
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
    // How many pixels of the window's whole image have the colour 0xRRGGBB (0 when
    // the window cannot be read, e.g. not mapped).
    std::size_t count_pixels(Window window, unsigned long rgb);

    // A viewable window and where it is on the screen.
    struct Placed {
        Window window;
        int x, y, width, height;
        // Its middle, as xdotool takes coordinates.
        std::pair<std::string, std::string> centre() const {
            return {std::to_string(x + width / 2), std::to_string(y + height / 2)};
        }
    };
    // Where a viewable window is on the screen; absent when it is not viewable.
    std::optional<Placed> placement(Window window);
    // Whether a system tray host (trayer) runs on this display.
    bool tray_host_running();
    // The tray icon of process `pid`: its viewable window embedded in a window of the
    // tray host process `host_pid`.
    std::optional<Placed> tray_icon_of(long pid, long host_pid);
    // An open popup (menu) of process `pid`: a viewable override-redirect top-level.
    std::optional<Placed> popup_of(long pid);
    // Every open popup of process `pid`, bottom to top: a tooltip of the window under
    // the pointer may be open beside the one a test looks for.
    std::vector<Placed> popups_of(long pid);
    // A viewable ordinary top-level window of `pid` where no window manager runs.
    std::optional<Placed> top_level_of(long pid);

private:
    Display* display_;
};

// A top-level window of a program of the test's own: it has a connection to itself,
// so closing it ends that program's presence on the display as a program's exit
// would. The X server hands every connection a range of window ids, and gives a
// connection made after one was closed the lowest free range: a window made first
// on the next connection gets the id of the window made first on the closed one.
class ClientWindow {
public:
    // Maps a window titled `title` with the WM_CLASS `instance` and `class_name` and
    // waits until the window manager shows it; throws when it does not.
    ClientWindow(const std::string& title, const std::string& instance, const std::string& class_name);
    // Closes the connection, which destroys the window.
    ~ClientWindow();
    ClientWindow(const ClientWindow&) = delete;
    ClientWindow& operator=(const ClientWindow&) = delete;

    Window id() const { return window_; }
    // Gives it the keyboard focus as a click on it would; false when it did not get it.
    bool focus();

private:
    Display* display_;
    Window window_ = 0;
};

// On a connection of the caller's, keeping the process's X error handler (an
// X11Display installs one that ignores every error).

// The keys that are down on the display now, by keycode, and the name of each.
std::vector<std::pair<unsigned, std::string>> keys_down(Display* display);
// Lets go of a key as its keyboard would (through XTest).
void let_go_of_key(Display* display, unsigned keycode);
// Moves the pointer into the screen's bottom-right corner, away from where windows
// open, so it hovers nothing of theirs.
void park_pointer(Display* display);

}  // namespace velno::testing
