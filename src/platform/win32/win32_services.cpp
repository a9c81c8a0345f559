// The services of the Windows build.

#include "platform/win32/win32_services.h"

#include "platform/common/unavailable.h"

namespace velno {

PlatformServices make_system_services() {
    PlatformServices s;
    s.keyboard = make_win32_keyboard();
    s.keys = make_win32_key_injector();
    s.clipboard = make_win32_clipboard();
    s.key_state = make_win32_key_state();
    s.foreground_window = make_win32_foreground_window();
    s.launcher = make_win32_process_launcher();
    s.run_key = make_win32_run_key_registry();
    s.title_bar = make_win32_title_bar();
    s.environment = make_win32_user_environment();
    s.crash_dumps = make_win32_crash_dumps();
    s.instance_channel = make_win32_instance_channel();
    fill_unavailable(s);
    return s;
}

}  // namespace velno
