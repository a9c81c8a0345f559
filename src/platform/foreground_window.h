#pragma once
// The window that has the keyboard focus, its title and its class.

#include <cstdint>
#include <string>
#include <vector>

namespace velno {

class ForegroundWindow {
public:
    using Handle = std::uintptr_t;
    virtual ~ForegroundWindow() = default;
    // The top-level window that has the keyboard focus (GetForegroundWindow on
    // Windows), or 0 when there is none or the system cannot tell.
    virtual Handle current() = 0;
    // The length of its title in characters (GetWindowTextLength), 0 when it has none.
    virtual int title_length(Handle window) = 0;
    // Its title (UTF-8) read with a buffer of `buffer_size` characters (GetWindowText).
    virtual std::string title(Handle window, int buffer_size) = 0;
    // The names its program gives the window's kind (X11: WM_CLASS, instance name and
    // class name), empty when unknown.
    virtual std::vector<std::string> class_names(Handle /*window*/) { return {}; }
    // X11: the top-level window (as `current` names it) whose program owns the PRIMARY
    // selection, the highlighted text; 0 when nobody owns it or the system has none.
    // Programs own it through a hidden window of their own: when the program of the
    // focused window owns it, that is the focused top-level.
    virtual Handle primary_selection_owner() { return 0; }
    // Whether primary_selection_owner can tell anything: false where the system has
    // no PRIMARY selection.
    virtual bool knows_primary_selection_owner() { return false; }
    // Whether the two top-level windows belong to the same program (X11: were made on
    // one connection); false when the system cannot tell.
    virtual bool same_program(Handle /*a*/, Handle /*b*/) { return false; }
};

}  // namespace velno
