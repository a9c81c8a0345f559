#pragma once
// The focused top-level window on X11, on a Display connection of its own.

#include <X11/Xlib.h>

#include <mutex>

#include "platform/foreground_window.h"
#include "platform/linux/x11_connection.h"

namespace velno {

class X11ForegroundWindow final : public ForegroundWindow {
public:
    X11ForegroundWindow();
    bool usable() const { return connection_.ok(); }

    // The child of the root window that holds the X input focus: the window manager's
    // frame of the focused application window, or that window itself where no window
    // manager frames it. Injected keys go to the input focus, so this is what says
    // where they would land.
    Handle current() override;
    int title_length(Handle window) override;
    std::string title(Handle window, int buffer_size) override;
    // WM_CLASS of the application window in `window` (the frame's client).
    std::vector<std::string> class_names(Handle window) override;
    Handle primary_selection_owner() override;
    bool knows_primary_selection_owner() override { return connection_.ok(); }
    // Compares the application windows in the two frames.
    bool same_program(Handle a, Handle b) override;

private:
    // The window that holds the X input focus, or, where the focus follows the pointer,
    // the top-level under the pointer (`under_pointer`); None when there is none.
    struct Focus {
        Window window = None;
        bool under_pointer = false;
    };
    Focus input_focus();
    // The application window at or below `top` (the one carrying WM_STATE, set by
    // the window manager on the windows it manages); `top` when none is found.
    Window client_of(Window top);
    Window top_level_of(Window window);
    std::string title_locked(Window window);

    // Reads the events of the cached focus window: true when it was destroyed or
    // moved to another parent since it was cached.
    bool cached_window_gone();
    void forget_cached_window();

    std::mutex mutex_;
    X11Connection connection_;
    // The last focus window asked about and its top-level: a window keeps its frame,
    // so while the focus stays put, one round trip to the server answers. Its
    // destruction and reparenting are watched (StructureNotify) to know when not.
    Window last_focus_ = None;
    Window last_top_level_ = None;
    bool last_focus_selected_ = false;
    Atom wm_state_ = None;
    Atom net_wm_name_ = None;
    Atom utf8_string_ = None;
};

}  // namespace velno
