#include "platform/common/unavailable.h"

#include <stdexcept>

#include "platform/common/standard_user_environment.h"
#include "platform/platform_error.h"
#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.platform");

[[noreturn]] void unavailable(const char* what) {
    throw PlatformError(std::string(what) + " is not available on this system");
}

class NoKeyboardHook final : public KeyboardHook {
public:
    bool start(Handler) override {
        logger.warning("Global hotkeys are not available on this system");
        return false;
    }
    void stop() override {}
    bool is_running() const override { return false; }
    bool grab(const KeyGrab&) override { return false; }
    void ungrab(const KeyGrab&) override {}
};

class NoKeyboard final : public KeyboardPlatform {
public:
    std::unique_ptr<KeyboardHook> make_hook() override { return std::make_unique<NoKeyboardHook>(); }
    std::optional<std::uint32_t> modifier_key_code(ModifierKey) override { return std::nullopt; }
    std::optional<std::uint32_t> key_symbol(std::string_view) override { return std::nullopt; }
    bool inject_key(std::uint32_t, KeyDirection) override { return false; }
};

class NoKeyInjector final : public KeyInjector {
public:
    void press(Key) override { unavailable("Key injection"); }
    void release(Key) override { unavailable("Key injection"); }
};

class NoClipboard final : public Clipboard {
public:
    std::string text() override { unavailable("The clipboard"); }
    void set_text(const std::string&) override { unavailable("The clipboard"); }
};

class NoScriptRunner final : public ScriptRunner {
public:
    ScriptResult run(const std::string&, std::chrono::milliseconds) override {
        throw ScriptError("osascript is not available on this system");
    }
};

class NoKeyState final : public PhysicalKeyState {
public:
    short async_key_state(int) override { unavailable("The physical key state"); }
};

// No focused window is known: callers read that as "no title".
class NoForegroundWindow final : public ForegroundWindow {
public:
    Handle current() override { return 0; }
    int title_length(Handle) override { return 0; }
    std::string title(Handle, int) override { return ""; }
};

class NoProcessLauncher final : public ProcessLauncher {
public:
    std::filesystem::path executable_path() override { unavailable("This program's path"); }
    std::vector<std::string> arguments() override { unavailable("This program's arguments"); }
    void start_detached(const std::string&, const std::vector<std::string>&,
                        const std::map<std::string, std::string>&) override {
        unavailable("Starting a detached program");
    }
    void open_address(const std::string&) override { unavailable("Opening an address in the browser"); }
};

class NoCrashDumps final : public CrashDumps {
public:
    void disable() override { unavailable("Turning off crash dumps"); }
};

class NoRunKeyRegistry final : public RunKeyRegistry {
public:
    std::unique_ptr<RunKey> open_run_key(Access) override { unavailable("The Windows registry"); }
};

// Every caller checks for macOS first; nothing here is reached on purpose.
class NoMacSystem final : public MacSystem {
public:
    bool accessibility_trusted(bool) override { unavailable("macOS accessibility"); }
    bool key_event_tap_allowed() override { unavailable("A macOS event tap"); }
    MicrophoneAuthorization microphone_authorization() override { unavailable("macOS microphone access"); }
    void request_microphone_authorization() override { unavailable("macOS microphone access"); }
    std::optional<RunningApp> frontmost_application() override { unavailable("macOS workspace"); }
    void activate_application(const RunningApp&) override { unavailable("macOS workspace"); }
    bool objc_runtime_available() override { return false; }
    std::vector<std::optional<std::string>> window_content_view_classes() override { return {}; }
    void make_class_accept_first_mouse(const std::string&) override { unavailable("The Objective-C runtime"); }
};

// Any non-zero answer means "not taken"; the title bar keeps the system's look.
class NoTitleBar final : public TitleBar {
public:
    long set_window_attribute(void*, unsigned, int) override { return -1; }
};

// Nothing to check or prepare on this system.
class NoDesktopSession final : public DesktopSession {
public:
    std::optional<std::string> open() override { return std::nullopt; }
};

// The program then runs without the single-instance lock: better two copies than none.
class NoInstanceChannel final : public InstanceChannel {
public:
    Listening listen() override { return {Claim::Unavailable, nullptr, "not available on this system"}; }
    std::unique_ptr<InstanceConnection> connect(std::chrono::milliseconds) override {
        unavailable("The single-instance channel");
    }
};

template <typename Interface, typename Fallback>
void fill(std::shared_ptr<Interface>& slot) {
    if (!slot) slot = std::make_shared<Fallback>();
}

}  // namespace

void fill_unavailable(PlatformServices& s) {
    fill<KeyboardPlatform, NoKeyboard>(s.keyboard);
    fill<KeyInjector, NoKeyInjector>(s.keys);
    fill<Clipboard, NoClipboard>(s.clipboard);
    fill<Clipboard, NoClipboard>(s.primary_selection);
    fill<ScriptRunner, NoScriptRunner>(s.osascript);
    fill<PhysicalKeyState, NoKeyState>(s.key_state);
    fill<ForegroundWindow, NoForegroundWindow>(s.foreground_window);
    if (!s.clock) s.clock = system_clock();
    fill<ProcessLauncher, NoProcessLauncher>(s.launcher);
    fill<RunKeyRegistry, NoRunKeyRegistry>(s.run_key);
    fill<MacSystem, NoMacSystem>(s.mac);
    fill<TitleBar, NoTitleBar>(s.title_bar);
    fill<UserEnvironment, StandardUserEnvironment>(s.environment);
    fill<DesktopSession, NoDesktopSession>(s.session);
    fill<CrashDumps, NoCrashDumps>(s.crash_dumps);
    fill<InstanceChannel, NoInstanceChannel>(s.instance_channel);
}

}  // namespace velno
