#include "platform/desktop_platform.h"

#include "platform/command_clipboard.h"
#include "platform/osascript_runner.h"
#include "platform/platform_error.h"
#include "support/logger.h"
#include "support/replaceable_service.h"

#if defined(__linux__)
#include "platform/linux/xtest_key_injector.h"
#endif

namespace velno {
namespace {

const Logger logger("velno.platform");

class NoKeyInjector final : public KeyInjector {
public:
    void press(Key) override { throw PlatformError("key injection is not available on this system"); }
    void release(Key) override { throw PlatformError("key injection is not available on this system"); }
};

class NoClipboard final : public Clipboard {
public:
    std::string text() override { throw PlatformError("no clipboard tool is available (install xclip or xsel)"); }
    void set_text(const std::string&) override {
        throw PlatformError("no clipboard tool is available (install xclip or xsel)");
    }
};

class NoScriptRunner final : public ScriptRunner {
public:
    ScriptResult run(const std::string&, std::chrono::milliseconds) override {
        throw ScriptError("osascript is not available on this system");
    }
};

class NoKeyState final : public PhysicalKeyState {
public:
    short async_key_state(int) override { throw PlatformError("physical key state is not available on this system"); }
};

class NoForegroundWindow final : public ForegroundWindow {
public:
    Handle current() override { return 0; }
    int title_length(Handle) override { return 0; }
    std::string title(Handle, int) override { return ""; }
};

void fill_missing(DesktopPlatform& p) {
    if (!p.keys) p.keys = std::make_shared<NoKeyInjector>();
    if (!p.clipboard) p.clipboard = std::make_shared<NoClipboard>();
    if (!p.osascript) p.osascript = std::make_shared<NoScriptRunner>();
    if (!p.key_state) p.key_state = std::make_shared<NoKeyState>();
    if (!p.foreground_window) p.foreground_window = std::make_shared<NoForegroundWindow>();
    if (!p.clock) p.clock = system_clock();
}

}  // namespace

DesktopPlatform make_host_platform() {
    DesktopPlatform p;
    p.clock = system_clock();
#if defined(__APPLE__)
    p.clipboard = std::make_shared<CommandClipboard>(CommandClipboard::pbcopy());
    p.osascript = std::make_shared<OsascriptRunner>();
#elif defined(__linux__)
    p.keys = std::make_shared<XTestKeyInjector>();
    if (auto tool = find_x11_clipboard_tool())
        p.clipboard = std::make_shared<CommandClipboard>(*tool);
    else
        logger.warning("Neither xclip nor xsel is installed; selected text cannot be read or replaced");
#endif
    fill_missing(p);
    return p;
}

namespace {
ReplaceableService<const DesktopPlatform> g_platform(
    [] { return std::make_shared<const DesktopPlatform>(make_host_platform()); });
}  // namespace

std::shared_ptr<const DesktopPlatform> desktop_platform() { return g_platform.get(); }

void set_desktop_platform(std::shared_ptr<DesktopPlatform> platform) {
    if (platform) fill_missing(*platform);
    g_platform.set(std::move(platform));
}

}  // namespace velno
