#include "support/x11_windows.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "support/text_target.h"

namespace velno::testing {
namespace {

std::string text_property(Display* d, Window w, const char* atom_name, Atom type) {
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(d, atom_name, False);
    if (XGetWindowProperty(d, w, atom, 0, 1024, False, type, &actual, &format, &count, &after, &data) != Success ||
        !data)
        return "";
    std::string value(reinterpret_cast<char*>(data), count);
    XFree(data);
    return value;
}

void collect(Display* d, Window w, std::vector<Window>& out) {
    out.push_back(w);
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
    for (unsigned int i = 0; i < n; ++i) collect(d, children[i], out);
    if (children) XFree(children);
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }  // windows may vanish while we look

}  // namespace

X11Display::X11Display(const std::string& name) : display_(XOpenDisplay(name.empty() ? nullptr : name.c_str())) {
    if (!display_) throw std::runtime_error("cannot open the X display");
    XSetErrorHandler(ignore_errors);
}

X11Display::~X11Display() { XCloseDisplay(display_); }

std::vector<Window> X11Display::all_windows() {
    std::vector<Window> all;
    collect(display_, DefaultRootWindow(display_), all);
    return all;
}

std::vector<Window> X11Display::windows_titled(const std::string& title) {
    std::vector<Window> found;
    const std::vector<Window> all = all_windows();
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    for (Window w : all) {
        std::string name = text_property(display_, w, "_NET_WM_NAME", utf8);
        if (name.empty()) name = text_property(display_, w, "WM_NAME", XA_STRING);
        // The window manager's frame carries no title; the client window does.
        if (name == title && !text_property(display_, w, "WM_CLASS", XA_STRING).empty()) found.push_back(w);
    }
    return found;
}

bool X11Display::is_viewable(Window window) {
    XWindowAttributes attrs;
    return XGetWindowAttributes(display_, window, &attrs) && attrs.map_state == IsViewable;
}

long X11Display::window_pid(Window window) {
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(display_, "_NET_WM_PID", False);
    if (XGetWindowProperty(display_, window, atom, 0, 1, False, XA_CARDINAL, &actual, &format, &count, &after, &data) !=
            Success ||
        !data || count == 0)
        return 0;
    const long pid = *reinterpret_cast<long*>(data);
    XFree(data);
    return pid;
}

void X11Display::request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
}

void X11Display::iconify(Window window) {
    XIconifyWindow(display_, window, DefaultScreen(display_));
    XFlush(display_);
}

Window X11Display::active_window() {
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom, 0, 1, False, XA_WINDOW, &actual, &format,
                           &count, &after, &data) != Success ||
        !data || count == 0)
        return 0;
    const Window w = *reinterpret_cast<Window*>(data);
    XFree(data);
    return w;
}

unsigned long X11Display::pixel(Window window, int x, int y) {
    XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0UL;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return value;
}

std::size_t X11Display::count_pixels(Window window, unsigned long rgb) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display_, window, &attrs) || attrs.map_state != IsViewable) return 0;
    XImage* image = XGetImage(display_, window, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (!image) return 0;
    std::size_t count = 0;
    for (int y = 0; y < attrs.height; ++y)
        for (int x = 0; x < attrs.width; ++x)
            if ((XGetPixel(image, x, y) & 0xffffff) == rgb) ++count;
    XDestroyImage(image);
    return count;
}

bool X11Display::tray_host_running() {
    const Atom selection = XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False);
    return XGetSelectionOwner(display_, selection) != None;
}

namespace {

std::optional<X11Display::Placed> placed(Display* d, Window w) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable || attrs.width < 4) return std::nullopt;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return X11Display::Placed{w, x, y, attrs.width, attrs.height};
}

Window parent_of(Display* d, Window w) {
    Window root, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    return parent == root ? 0 : parent;
}

bool override_redirect(Display* d, Window w) {
    XWindowAttributes attrs;
    return XGetWindowAttributes(d, w, &attrs) && attrs.override_redirect;
}

}  // namespace

std::optional<X11Display::Placed> X11Display::placement(Window window) {
    XSync(display_, False);
    return placed(display_, window);
}

std::optional<X11Display::Placed> X11Display::tray_icon_of(long pid, long host_pid) {
    XSync(display_, False);
    for (Window w : all_windows()) {
        if (window_pid(w) != pid) continue;
        for (Window up = parent_of(display_, w); up; up = parent_of(display_, up))
            if (window_pid(up) == host_pid)
                if (auto found = placed(display_, w)) return found;
    }
    return std::nullopt;
}

std::optional<X11Display::Placed> X11Display::popup_of(long pid) {
    const std::vector<Placed> popups = popups_of(pid);
    if (popups.empty()) return std::nullopt;
    return popups.front();
}

std::vector<X11Display::Placed> X11Display::popups_of(long pid) {
    XSync(display_, False);
    std::vector<Placed> popups;
    for (Window w : all_windows())
        if (window_pid(w) == pid && override_redirect(display_, w) && !parent_of(display_, w))
            if (auto found = placed(display_, w)) popups.push_back(*found);
    return popups;
}

std::optional<X11Display::Placed> X11Display::top_level_of(long pid) {
    XSync(display_, False);
    for (Window w : all_windows())
        if (window_pid(w) == pid && !override_redirect(display_, w) && !parent_of(display_, w))
            if (auto found = placed(display_, w)) return found;
    return std::nullopt;
}

ClientWindow::ClientWindow(const std::string& title, const std::string& instance, const std::string& class_name)
    : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("cannot open the X display");
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 320, 160, 0, 0, 0xffffff);
    XStoreName(display_, window_, title.c_str());
    std::string name = instance, kind = class_name;
    XClassHint hint{name.data(), kind.data()};
    XSetClassHint(display_, window_, &hint);
    XMapWindow(display_, window_);
    XSync(display_, False);
    X11Display observer;
    const bool shown = wait_until(
        [&] {
            for (Window w : observer.windows_titled(title))
                if (w == window_ && observer.is_viewable(w)) return true;
            return false;
        },
        std::chrono::seconds(10));
    if (!shown) {
        XCloseDisplay(display_);
        throw std::runtime_error("the window manager did not show the test's window");
    }
}

ClientWindow::~ClientWindow() { XCloseDisplay(display_); }

bool ClientWindow::focus() {
    X11Display observer;
    for (int attempt = 0; attempt < 3; ++attempt) {
        xdotool({"windowactivate", "--sync", std::to_string(window_)});
        const bool focused = wait_until(
            [&] {
                Window focus = 0;
                int revert = 0;
                XGetInputFocus(observer.get(), &focus, &revert);
                return focus == window_;
            },
            std::chrono::seconds(5));
        if (focused) return true;
    }
    return false;
}

std::vector<std::pair<unsigned, std::string>> keys_down(Display* display) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    std::vector<std::pair<unsigned, std::string>> down;
    for (unsigned code = 8; code < 256; ++code) {
        if (!(keys[code / 8] & (1 << (code % 8)))) continue;
        const char* name = XKeysymToString(XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0));
        down.emplace_back(code, name ? name : "keycode " + std::to_string(code));
    }
    return down;
}

void let_go_of_key(Display* display, unsigned keycode) {
    XTestFakeKeyEvent(display, keycode, False, CurrentTime);
    XSync(display, False);
}

void park_pointer(Display* display) {
    const int screen = DefaultScreen(display);
    XWarpPointer(display, None, RootWindow(display, screen), 0, 0, 0, 0, DisplayWidth(display, screen) - 1,
                 DisplayHeight(display, screen) - 1);
    XSync(display, False);
}

}  // namespace velno::testing
