// The services of the macOS build: pbcopy and pbpaste for the clipboard, osascript
// with System Events for the keystrokes, a Unix socket checked with getpeereid for
// the single instance, AppKit and friends for the rest.

#include "platform/macos/macos_services.h"

#include "platform/common/unavailable.h"
#include "platform/posix/command_clipboard.h"
#include "platform/posix/core_size_limit.h"
#include "platform/posix/osascript_runner.h"
#include "platform/posix/unix_instance_channel.h"

namespace velno {

PlatformServices make_system_services() {
    PlatformServices s;
    s.clipboard = std::make_shared<CommandClipboard>(CommandClipboard::pbcopy());
    s.osascript = std::make_shared<OsascriptRunner>();
    s.launcher = make_macos_process_launcher();
    s.mac = make_macos_system();
    s.environment = make_macos_user_environment();
    s.crash_dumps = make_core_size_limit();
    s.instance_channel = std::make_shared<UnixInstanceChannel>();
    fill_unavailable(s);
    return s;
}

}  // namespace velno
