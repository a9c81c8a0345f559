#pragma once
// The Windows back-ends of the services, each made by its own file here.

#include <memory>

#include "platform/services.h"

namespace velno {

std::shared_ptr<KeyboardPlatform> make_win32_keyboard();
std::shared_ptr<PhysicalKeyState> make_win32_key_state();
std::shared_ptr<KeyInjector> make_win32_key_injector();
std::shared_ptr<Clipboard> make_win32_clipboard();
std::shared_ptr<ForegroundWindow> make_win32_foreground_window();
std::shared_ptr<ProcessLauncher> make_win32_process_launcher();
std::shared_ptr<RunKeyRegistry> make_win32_run_key_registry();
std::shared_ptr<TitleBar> make_win32_title_bar();
std::shared_ptr<UserEnvironment> make_win32_user_environment();
std::shared_ptr<CrashDumps> make_win32_crash_dumps();
std::shared_ptr<InstanceChannel> make_win32_instance_channel();

}  // namespace velno
