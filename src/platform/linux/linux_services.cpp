// The services of the Linux build: X11 for the keyboard, the hook, the desktop and
// the clipboard (served in-process; an X11 clipboard tool when that cannot start),
// /proc for the program's own path.

#include "platform/common/standard_user_environment.h"
#include "platform/common/unavailable.h"
#include "platform/linux/process_launcher_linux.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_foreground_window.h"
#include "platform/linux/x11_keyboard.h"
#include "platform/linux/x11_session.h"
#include "platform/linux/xtest_key_injector.h"
#include "platform/posix/command_clipboard.h"
#include "platform/posix/core_size_limit.h"
#include "platform/posix/unix_instance_channel.h"
#include "platform/platform_error.h"
#include "platform/services.h"
#include "support/logger.h"

namespace velno {

PlatformServices make_system_services() {
    PlatformServices s;
    s.keyboard = std::make_shared<X11KeyboardPlatform>();
    s.keys = std::make_shared<XTestKeyInjector>();
    try {
        s.clipboard = std::make_shared<X11Clipboard>(X11Clipboard::Selection::Clipboard);
        s.primary_selection = std::make_shared<X11Clipboard>(X11Clipboard::Selection::Primary);
    } catch (const PlatformError& e) {
        s.clipboard.reset();
        if (auto tool = find_x11_clipboard_tool()) {
            // Debug only: without a display the start-up check says so on its own line.
            Logger("velno.platform").debug("The in-process clipboard cannot start ({}); using {}", e.what(),
                                           tool->read_program);
            s.clipboard = std::make_shared<CommandClipboard>(*tool);
            s.primary_selection =
                std::make_shared<CommandClipboard>(*find_x11_clipboard_tool(CommandClipboard::Selection::Primary));
        } else
            Logger("velno.platform")
                .warning("Neither xclip nor xsel is installed; selected text cannot be read or replaced");
    }
    if (auto focus = std::make_shared<X11ForegroundWindow>(); focus->usable()) s.foreground_window = focus;
    s.launcher = std::make_shared<LinuxProcessLauncher>();
    s.environment = std::make_shared<StandardUserEnvironment>();
    s.session = std::make_shared<X11DesktopSession>();
    s.crash_dumps = make_core_size_limit();
    s.instance_channel = std::make_shared<UnixInstanceChannel>();
    fill_unavailable(s);
    return s;
}

}  // namespace velno
