#include "platform/linux/x11_connection.h"

#include <X11/XKBlib.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.x11");
std::atomic<unsigned long> g_errors{0};

// Errors per connection, so a failure on one connection is never taken for a
// refused request on another one that synchronises at the same moment.
std::mutex g_per_display_mutex;
std::unordered_map<const Display*, unsigned long> g_per_display;

unsigned long errors_of(const Display* display) {
    std::lock_guard lock(g_per_display_mutex);
    const auto it = g_per_display.find(display);
    return it == g_per_display.end() ? 0 : it->second;
}

// Xlib's default handler exits the process; a refused request must only fail the
// operation that made it.
int on_x_error(Display* display, XErrorEvent* event) {
    ++g_errors;
    {
        std::lock_guard lock(g_per_display_mutex);
        ++g_per_display[display];
    }
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    logger.warning("X11 request {} failed: {}", static_cast<int>(event->request_code), text);
    return 0;
}

}  // namespace

void install_x11_error_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(on_x_error);
    });
}

unsigned long x11_error_count() { return g_errors.load(); }

X11Connection::X11Connection() {
    install_x11_error_handler();
    display_ = XOpenDisplay(nullptr);
}

X11Connection::~X11Connection() {
    if (!display_) return;
    XCloseDisplay(display_);
    std::lock_guard lock(g_per_display_mutex);
    g_per_display.erase(display_);
}

void X11Connection::follow_keymap_changes() {
    if (!display_) return;
    int opcode = 0, event_base = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display_, &opcode, &event_base, &error_base, &major, &minor)) return;
    const unsigned long mask = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
    XkbSelectEvents(display_, XkbUseCoreKbd, mask, mask);
    xkb_event_base_ = event_base;
}

bool X11Connection::is_keymap_change(const XEvent& event) const {
    if (event.type == MappingNotify)
        return event.xmapping.request == MappingKeyboard || event.xmapping.request == MappingModifier;
    if (xkb_event_base_ < 0 || event.type != xkb_event_base_) return false;
    const int kind = reinterpret_cast<const XkbAnyEvent&>(event).xkb_type;
    return kind == XkbMapNotify || kind == XkbNewKeyboardNotify;
}

bool X11Connection::sync() {
    if (!display_) return false;
    const unsigned long before = errors_of(display_);
    XSync(display_, False);
    return errors_of(display_) == before;
}

}  // namespace velno
