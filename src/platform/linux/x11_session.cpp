#include "platform/linux/x11_session.h"

#include <cstdlib>

#include "platform/linux/x11_connection.h"

namespace velno {

std::optional<std::string> X11DesktopSession::open() {
    const char* name = std::getenv("DISPLAY");
    // The first X11 call of the process: it also makes Xlib thread-safe and installs
    // the error handler that keeps a refused request from ending the program.
    if (!name || !*name || !X11Connection().ok())
        return std::string("Velno needs an X11 display: start it inside an X11 session (DISPLAY is not set or "
                           "not reachable).");
    // Under Wayland the toolkit would pick Wayland, where the global hotkeys and the
    // key injection of the X11 side cannot reach its windows.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return std::nullopt;
}

}  // namespace velno
