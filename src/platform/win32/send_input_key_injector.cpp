// The copy, paste and select keystrokes through SendInput.

#include <fmt/format.h>

#include "platform/platform_error.h"
#include "platform/win32/send_key.h"
#include "platform/win32/win32_services.h"
#include "support/win32/windows_text.h"

namespace velno {
namespace {

WORD virtual_key(Key key) {
    switch (key) {
    case Key::Ctrl: return VK_CONTROL;
    case Key::Shift: return VK_SHIFT;
    case Key::ShiftLeft: return VK_LSHIFT;
    case Key::ShiftRight: return VK_RSHIFT;
    case Key::Left: return VK_LEFT;
    case Key::C: return 'C';
    case Key::V: return 'V';
    case Key::Alt: return VK_MENU;
    case Key::AltLeft: return VK_LMENU;
    // Windows has no key of its own for AltGr: it is the right Alt key.
    case Key::AltRight:
    case Key::AltGr: return VK_RMENU;
    case Key::Cmd:
    case Key::CmdLeft: return VK_LWIN;
    case Key::CmdRight: return VK_RWIN;
    case Key::Insert: return VK_INSERT;
    case Key::CtrlLeft: return VK_LCONTROL;
    case Key::CtrlRight: return VK_RCONTROL;
    }
    return 0;
}

class SendInputKeyInjector final : public KeyInjector {
public:
    void press(Key key) override { send(key, false); }
    void release(Key key) override { send(key, true); }

private:
    static void send(Key key, bool up) {
        if (!send_key(virtual_key(key), up))
            throw PlatformError(fmt::format("the system refused the {} of {}: {}", up ? "key-up" : "key-down",
                                            key_name(key), windows_error_message(GetLastError())));
    }
};

}  // namespace

std::shared_ptr<KeyInjector> make_win32_key_injector() { return std::make_shared<SendInputKeyInjector>(); }

}  // namespace velno
