#include "platform/linux/x11_connection.h"

#include <atomic>
#include <mutex>

#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.x11");
std::atomic<unsigned long> g_errors{0};

// Xlib's default handler exits the process; a refused request must only fail the
// operation that made it.
int on_x_error(Display* display, XErrorEvent* event) {
    ++g_errors;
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
    if (display_) XCloseDisplay(display_);
}

bool X11Connection::sync() {
    if (!display_) return false;
    const unsigned long before = g_errors.load();
    XSync(display_, False);
    return g_errors.load() == before;
}

}  // namespace velno
