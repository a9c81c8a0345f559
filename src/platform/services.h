#pragma once
// Everything the program asks of the operating system, in one place: one accessor
// for the services in use, and one way for tests to put stand-ins in their place.
// The logic above never knows which it talks to. A service this system has no
// back-end for is present all the same and fails every call with a readable reason,
// so no member is ever null.

#include <memory>

#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/crash_dumps.h"
#include "platform/desktop_session.h"
#include "platform/foreground_window.h"
#include "platform/instance_channel.h"
#include "platform/key_injector.h"
#include "platform/key_state.h"
#include "platform/keyboard_hook.h"
#include "platform/mac_system.h"
#include "platform/process_launcher.h"
#include "platform/run_key_registry.h"
#include "platform/script_runner.h"
#include "platform/title_bar.h"
#include "platform/user_environment.h"

namespace velno {

struct PlatformServices {
    std::shared_ptr<KeyboardPlatform> keyboard{};          // global hook, sided keys, key names, key taps
    std::shared_ptr<KeyInjector> keys{};                   // the copy, paste and select keystrokes
    std::shared_ptr<Clipboard> clipboard{};                // the clipboard's text
    std::shared_ptr<Clipboard> primary_selection{};        // X11: the PRIMARY selection (what is highlighted)
    std::shared_ptr<ScriptRunner> osascript{};             // macOS: AppleScript through osascript
    std::shared_ptr<PhysicalKeyState> key_state{};         // Windows: keys physically held
    std::shared_ptr<ForegroundWindow> foreground_window{}; // the focused window, its title and class
    std::shared_ptr<Clock> clock{};                        // monotonic time and pauses
    std::shared_ptr<ProcessLauncher> launcher{};           // this program's path and arguments; detached starts
    std::shared_ptr<RunKeyRegistry> run_key{};             // Windows: the start-at-login registry key
    std::shared_ptr<MacSystem> mac{};                      // macOS: permissions, focus hand-over, first click
    std::shared_ptr<TitleBar> title_bar{};                 // Windows: the native title bar's colours
    std::shared_ptr<UserEnvironment> environment{};        // home folder, variables, interface language
    std::shared_ptr<DesktopSession> session{};             // whether this desktop can be worked on
    std::shared_ptr<CrashDumps> crash_dumps{};             // whether a crash may leave our memory on disk
    std::shared_ptr<InstanceChannel> instance_channel{};   // the running copy of this user's and its requests
};

// The services in use: this system's own, made on first use, with whatever a live
// PlatformOverride put in their place. A caller keeps the set it got for as long as
// it works with it, so an override never pulls a service out from under a call.
std::shared_ptr<const PlatformServices> platform_services();

// This system's own services; each member it has no back-end for is the failing one.
// Defined once per system (linux/, win32/, macos/).
PlatformServices make_system_services();

// For tests: while it lives, the members set in `replacements` are used in place of
// the current ones; the others stay as they are. Overrides nest and end in the
// reverse order.
class PlatformOverride {
public:
    explicit PlatformOverride(const PlatformServices& replacements);
    ~PlatformOverride();
    PlatformOverride(const PlatformOverride&) = delete;
    PlatformOverride& operator=(const PlatformOverride&) = delete;

private:
    std::shared_ptr<const PlatformServices> previous_;
};

}  // namespace velno
