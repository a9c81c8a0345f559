#pragma once
// The operating-system services that selection capture and replacement use, one set
// per process. The logic above asks for them here and never knows whether they are
// the real ones or the simulated ones a test installed.

#include <memory>

#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/foreground_window.h"
#include "platform/key_injector.h"
#include "platform/key_state.h"
#include "platform/script_runner.h"

namespace velno {

struct DesktopPlatform {
    std::shared_ptr<KeyInjector> keys;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<ScriptRunner> osascript;
    std::shared_ptr<PhysicalKeyState> key_state;
    std::shared_ptr<ForegroundWindow> foreground_window;
    std::shared_ptr<Clock> clock;
};

// The real services of the system this program was built for. A service the system
// lacks (or that is not built for it) is present but fails every call with
// PlatformError, so no member is ever null.
DesktopPlatform make_host_platform();

// The process's services: the ones set with set_desktop_platform, else the host's,
// made on first use.
std::shared_ptr<const DesktopPlatform> desktop_platform();

// Replaces the process's services (tests install a simulated set); members left null
// are filled with failing ones. With nullptr the host's are used again.
void set_desktop_platform(std::shared_ptr<DesktopPlatform> platform);

}  // namespace velno
