// The global keyboard of Windows: a low-level keyboard hook (WH_KEYBOARD_LL) on a
// thread of its own, whose handler decides for each key whether the focused
// application receives it, the virtual-key codes of the sided modifiers, key taps
// through SendInput, and GetAsyncKeyState.

#include <atomic>
#include <future>
#include <thread>

#include "platform/win32/send_key.h"
#include "platform/win32/win32_services.h"
#include "support/logger.h"
#include "support/win32/windows_text.h"

namespace velno {
namespace {

const Logger logger("velno.platform");

class Win32KeyboardHook;

// The hook procedure learns which hook it serves from the thread it runs on: Windows
// calls a low-level hook on the thread that installed it, from that thread's
// message loop.
thread_local Win32KeyboardHook* hook_of_this_thread = nullptr;

// What the key types without modifiers in the focused window's layout, as Windows
// maps it; nothing for keys that type nothing. Dead keys report their accent.
std::optional<char32_t> unshifted_character(DWORD vk) {
    const HWND focused = GetForegroundWindow();
    const HKL layout = GetKeyboardLayout(focused ? GetWindowThreadProcessId(focused, nullptr) : 0);
    const UINT mapped = MapVirtualKeyExW(vk, MAPVK_VK_TO_CHAR, layout) & 0xffff;
    if (mapped == 0) return std::nullopt;
    return static_cast<char32_t>(mapped);
}

class Win32KeyboardHook final : public KeyboardHook {
public:
    ~Win32KeyboardHook() override { stop(); }

    bool start(Handler handler) override {
        if (thread_.joinable()) return false;
        handler_ = std::move(handler);
        std::promise<bool> installed;
        auto result = installed.get_future();
        thread_ = std::thread([this, &installed] { run(installed); });
        if (result.get()) return true;
        thread_.join();
        return false;
    }

    void stop() override {
        if (!thread_.joinable()) return;
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }

    bool is_running() const override { return running_; }

    // The hook sits in every key's path and swallows what the handler claims: nothing
    // to reserve ahead.
    bool grab(const KeyGrab&) override { return is_running(); }
    void ungrab(const KeyGrab&) override {}

    LRESULT on_key(int code, WPARAM message, LPARAM data) {
        if (code != HC_ACTION) return CallNextHookEx(nullptr, code, message, data);
        const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
        KeyEvent event;
        event.direction = (key->flags & LLKHF_UP) ? KeyDirection::Up : KeyDirection::Down;
        event.code = key->vkCode;
        event.character = unshifted_character(key->vkCode);
        event.injected = (key->flags & LLKHF_INJECTED) != 0;
        bool swallow = false;
        try {
            swallow = handler_(event);
        } catch (...) {
            // An exception must not cross into the system's code that called us.
            logger.exception("The keyboard hook's handler failed");
        }
        return swallow ? 1 : CallNextHookEx(nullptr, code, message, data);
    }

private:
    static LRESULT CALLBACK procedure(int code, WPARAM message, LPARAM data) {
        return hook_of_this_thread ? hook_of_this_thread->on_key(code, message, data)
                                   : CallNextHookEx(nullptr, code, message, data);
    }

    void run(std::promise<bool>& installed) {
        thread_id_ = GetCurrentThreadId();
        // A message queue of its own before anyone may post WM_QUIT to it.
        MSG message;
        PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        hook_of_this_thread = this;
        const HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, procedure, GetModuleHandleW(nullptr), 0);
        if (!hook) {
            logger.error("Windows refused the keyboard hook: {}", windows_error_message(GetLastError()));
            installed.set_value(false);
            return;
        }
        running_ = true;
        installed.set_value(true);
        // The hook is called from inside GetMessage; WM_QUIT ends the loop.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
        UnhookWindowsHookEx(hook);
        running_ = false;
    }

    Handler handler_;
    std::thread thread_;
    DWORD thread_id_ = 0;
    std::atomic<bool> running_{false};
};

class Win32KeyboardPlatform final : public KeyboardPlatform {
public:
    std::unique_ptr<KeyboardHook> make_hook() override { return std::make_unique<Win32KeyboardHook>(); }

    // A low-level hook reports the sided codes of the modifier keys.
    std::optional<std::uint32_t> modifier_key_code(ModifierKey key) override {
        switch (key) {
        case ModifierKey::AltL: return VK_LMENU;
        case ModifierKey::AltR: return VK_RMENU;
        case ModifierKey::CtrlL: return VK_LCONTROL;
        case ModifierKey::CtrlR: return VK_RCONTROL;
        case ModifierKey::ShiftL: return VK_LSHIFT;
        case ModifierKey::ShiftR: return VK_RSHIFT;
        case ModifierKey::CmdL: return VK_LWIN;
        case ModifierKey::CmdR: return VK_RWIN;
        }
        return std::nullopt;
    }

    std::optional<std::uint32_t> key_symbol(std::string_view) override { return std::nullopt; }

    bool inject_key(std::uint32_t code, KeyDirection direction) override {
        return code <= 0xff && send_key(static_cast<std::uint16_t>(code), direction == KeyDirection::Up);
    }
};

class Win32KeyState final : public PhysicalKeyState {
public:
    short async_key_state(int virtual_key) override { return GetAsyncKeyState(virtual_key); }
};

}  // namespace

std::shared_ptr<KeyboardPlatform> make_win32_keyboard() { return std::make_shared<Win32KeyboardPlatform>(); }
std::shared_ptr<PhysicalKeyState> make_win32_key_state() { return std::make_shared<Win32KeyState>(); }

}  // namespace velno
