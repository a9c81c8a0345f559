#pragma once
// The desktop the program works on, checked once before anything else starts.

#include <optional>
#include <string>

namespace velno {

class DesktopSession {
public:
    virtual ~DesktopSession() = default;
    // Makes sure the program can work on this desktop and gets it ready: on Linux an
    // X11 display must answer, since the hotkeys, the key injection and the clipboard
    // tools all speak X11, and the GUI toolkit is told to use it even inside a Wayland
    // session. Returns why the program cannot run here, absent when it can. Call it
    // before any other service and before the toolkit starts.
    virtual std::optional<std::string> open() = 0;
};

}  // namespace velno
