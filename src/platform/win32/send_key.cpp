#include "platform/win32/send_key.h"

#include "support/win32/windows_text.h"

namespace velno {
namespace {

// The keys whose scan code comes with the E0 prefix on a PC keyboard.
bool is_extended(WORD vk) {
    switch (vk) {
    case VK_RCONTROL: case VK_RMENU: case VK_LWIN: case VK_RWIN: case VK_APPS:
    case VK_INSERT: case VK_DELETE: case VK_HOME: case VK_END: case VK_PRIOR: case VK_NEXT:
    case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN: case VK_DIVIDE: case VK_NUMLOCK:
        return true;
    default:
        return false;
    }
}

// The layout of the window the keys go to, which may differ from this thread's.
HKL focused_layout() {
    const HWND focused = GetForegroundWindow();
    return GetKeyboardLayout(focused ? GetWindowThreadProcessId(focused, nullptr) : 0);
}

}  // namespace

bool send_key(std::uint16_t vk, bool key_up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, focused_layout()));
    input.ki.dwFlags = (key_up ? KEYEVENTF_KEYUP : 0) | (is_extended(vk) ? KEYEVENTF_EXTENDEDKEY : 0);
    return SendInput(1, &input, sizeof input) == 1;
}

}  // namespace velno
