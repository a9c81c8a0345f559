#include "platform/linux/x11_foreground_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <deque>

#include "platform/linux/x11_resource_ids.h"
#include "support/unicode_text.h"

namespace velno {
namespace {

// Frames nest clients a few levels deep at most; the search stops well past that.
constexpr int CLIENT_SEARCH_LIMIT = 64;

bool has_property(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format,
                                          &items, &remaining, &data);
    if (data) XFree(data);
    return status == Success && type != None;
}

std::vector<Window> children_of(Display* display, Window window, Window* parent_out = nullptr) {
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) {
        if (parent_out) *parent_out = None;
        return result;
    }
    result.assign(children, children + count);
    if (children) XFree(children);
    if (parent_out) *parent_out = parent;
    return result;
}

}  // namespace

X11ForegroundWindow::X11ForegroundWindow() {
    if (!connection_.ok()) return;
    Display* display = connection_.get();
    wm_state_ = XInternAtom(display, "WM_STATE", False);
    net_wm_name_ = XInternAtom(display, "_NET_WM_NAME", False);
    utf8_string_ = XInternAtom(display, "UTF8_STRING", False);
}

Window X11ForegroundWindow::top_level_of(Window window) {
    Display* display = connection_.get();
    const Window root = DefaultRootWindow(display);
    for (int depth = 0; window != None && window != root && depth < CLIENT_SEARCH_LIMIT; ++depth) {
        Window parent = None;
        children_of(display, window, &parent);
        if (parent == None) return None;  // the window is gone
        if (parent == root) return window;
        window = parent;
    }
    return None;
}

X11ForegroundWindow::Focus X11ForegroundWindow::input_focus() {
    Display* display = connection_.get();
    Window focus = None;
    int revert_to = 0;
    XGetInputFocus(display, &focus, &revert_to);
    if (focus != PointerRoot) return {focus, false};
    // Focus follows the pointer: the keys go to the top-level under it.
    Window root = None, child = None;
    int rx, ry, wx, wy;
    unsigned int mask;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask)) child = None;
    return {child, true};
}

ForegroundWindow::Handle X11ForegroundWindow::current() {
    std::lock_guard lock(mutex_);
    Display* display = connection_.get();
    if (!display) return 0;
    const auto [focus, under_pointer] = input_focus();
    if (under_pointer) return focus;
    if (focus == None) return 0;
    // The reply above came after every event the server sent before it, so a
    // window destroyed before this question has its DestroyNotify queued by now.
    if (cached_window_gone()) forget_cached_window();
    if (focus != last_focus_ || last_top_level_ == None) {
        forget_cached_window();
        last_top_level_ = top_level_of(focus);
        last_focus_ = focus;
        // A closed window's id is handed to the next window of the next program
        // that gets its connection slot (a new xterm gets the closed xterm's ids):
        // hearing of the destruction keeps the old frame from answering for it.
        if (last_top_level_ != None) {
            XSelectInput(display, last_focus_, StructureNotifyMask);
            last_focus_selected_ = true;
        }
    }
    return last_top_level_;
}

bool X11ForegroundWindow::cached_window_gone() {
    Display* display = connection_.get();
    bool gone = false;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == DestroyNotify && event.xdestroywindow.window == last_focus_) {
            gone = true;
            last_focus_selected_ = false;  // nothing left to deselect
        }
        // Another frame (a window manager that restarted) or none at all.
        if (event.type == ReparentNotify && event.xreparent.window == last_focus_) gone = true;
    }
    return gone;
}

void X11ForegroundWindow::forget_cached_window() {
    if (last_focus_ != None && last_focus_selected_) XSelectInput(connection_.get(), last_focus_, NoEventMask);
    last_focus_ = None;
    last_top_level_ = None;
    last_focus_selected_ = false;
}

ForegroundWindow::Handle X11ForegroundWindow::primary_selection_owner() {
    std::lock_guard lock(mutex_);
    Display* display = connection_.get();
    if (!display) return 0;
    const Window owner = XGetSelectionOwner(display, XA_PRIMARY);
    if (owner == None) return 0;
    // Qt, GTK and Chromium own selections through an unmapped window of their own,
    // outside the focused top-level, made on the connection of the focus window. The
    // window manager's frame is another program's: the focus window is compared.
    const auto [focus, under_pointer] = input_focus();
    if (under_pointer) {
        if (focus != None && made_on_same_connection(display, client_of(focus), owner)) return focus;
    } else if (focus != None && made_on_same_connection(display, focus, owner)) {
        if (const Window top = top_level_of(focus)) return top;
    }
    return top_level_of(owner);
}

bool X11ForegroundWindow::same_program(Handle a, Handle b) {
    std::lock_guard lock(mutex_);
    Display* display = connection_.get();
    if (!display || !a || !b) return false;
    return made_on_same_connection(display, client_of(static_cast<Window>(a)), client_of(static_cast<Window>(b)));
}

Window X11ForegroundWindow::client_of(Window top) {
    Display* display = connection_.get();
    std::deque<Window> queue{top};
    for (int seen = 0; !queue.empty() && seen < CLIENT_SEARCH_LIMIT; ++seen) {
        const Window window = queue.front();
        queue.pop_front();
        if (has_property(display, window, wm_state_)) return window;
        for (Window child : children_of(display, window)) queue.push_back(child);
    }
    return top;
}

std::string X11ForegroundWindow::title_locked(Window window) {
    Display* display = connection_.get();
    const Window client = client_of(window);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, client, net_wm_name_, 0, 4096, False, utf8_string_, &type, &format, &items,
                           &remaining, &data) == Success &&
        data && type == utf8_string_ && format == 8)
        title.assign(reinterpret_cast<const char*>(data), items);
    if (data) XFree(data);
    if (!title.empty()) return title;
    char* name = nullptr;
    if (XFetchName(display, client, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

int X11ForegroundWindow::title_length(Handle window) {
    std::lock_guard lock(mutex_);
    if (!connection_.ok() || !window) return 0;
    return static_cast<int>(code_point_count(title_locked(static_cast<Window>(window))));
}

std::string X11ForegroundWindow::title(Handle window, int buffer_size) {
    std::lock_guard lock(mutex_);
    if (!connection_.ok() || !window || buffer_size <= 0) return "";
    return title_locked(static_cast<Window>(window));
}

std::vector<std::string> X11ForegroundWindow::class_names(Handle window) {
    std::lock_guard lock(mutex_);
    if (!connection_.ok() || !window) return {};
    XClassHint hint{};
    if (!XGetClassHint(connection_.get(), client_of(static_cast<Window>(window)), &hint)) return {};
    std::vector<std::string> names;
    if (hint.res_name) {
        names.emplace_back(hint.res_name);
        XFree(hint.res_name);
    }
    if (hint.res_class) {
        names.emplace_back(hint.res_class);
        XFree(hint.res_class);
    }
    return names;
}

}  // namespace velno
