#include "platform/keyboard_hook.h"

#include <atomic>

#include "platform/simulated/simulated_keyboard.h"
#include "support/os.h"
#if defined(__linux__)
#include "platform/linux/x11_keyboard.h"
#endif

namespace velno {
namespace {
std::atomic<KeyboardPlatform*> g_installed{nullptr};
}  // namespace

void install_keyboard_platform(KeyboardPlatform* platform) { g_installed = platform; }

KeyboardPlatform& keyboard_platform() {
    if (KeyboardPlatform* installed = g_installed.load()) return *installed;
#if defined(__linux__)
    if (current_os() == Os::Linux && host_os() == Os::Linux) {
        // Never destroyed: a hook may still be stopping while the process ends.
        static auto* x11 = new X11KeyboardPlatform();
        return *x11;
    }
#endif
    // The Windows and macOS branches followed on another system: a keyboard nobody
    // types on, so hooks start and stay silent and injections are only recorded.
    static auto* standby = new SimulatedKeyboard(/*install=*/false);
    return *standby;
}

}  // namespace velno
