#include "platform/linux/xtest_key_injector.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "platform/platform_error.h"

namespace velno {
namespace {

// The keysyms that stand for a key, most usual first. Keys are looked up by keysym
// on every use, never by a fixed keycode: the keycode of C differs between layouts.
std::vector<KeySym> keysyms_of(Key key) {
    switch (key) {
    case Key::Ctrl: return {XK_Control_L, XK_Control_R};
    case Key::Shift:
    case Key::ShiftLeft: return {XK_Shift_L};
    case Key::ShiftRight: return {XK_Shift_R};
    case Key::Left: return {XK_Left};
    case Key::C: return {XK_c};
    case Key::V: return {XK_v};
    case Key::Alt:
    case Key::AltLeft: return {XK_Alt_L};
    case Key::AltRight: return {XK_Alt_R};
    case Key::AltGr: return {XK_ISO_Level3_Shift, XK_Mode_switch};
    case Key::Cmd:
    case Key::CmdLeft: return {XK_Super_L};
    case Key::CmdRight: return {XK_Super_R};
    case Key::Insert: return {XK_Insert, XK_KP_Insert};
    }
    return {};
}

}  // namespace

XTestKeyInjector::XTestKeyInjector() {
    if (!connection_.ok()) return;
    int event_base, error_base, major, minor;
    has_xtest_ = XTestQueryExtension(connection_.get(), &event_base, &error_base, &major, &minor);
}

void XTestKeyInjector::press(Key key) { send(key, true); }
void XTestKeyInjector::release(Key key) { send(key, false); }

void XTestKeyInjector::send(Key key, bool down) {
    std::lock_guard lock(mutex_);
    Display* display = connection_.get();
    if (!display) throw PlatformError("no X display to send keys to");
    if (!has_xtest_) throw PlatformError("the X server has no XTest extension");

    // Nothing else reads this connection's events; MappingNotify (sent to every
    // client when the layout changes) is the only kind that arrives, and it keeps
    // the keysym lookup current.
    XEvent event;
    while (XCheckTypedEvent(display, MappingNotify, &event)) XRefreshKeyboardMapping(&event.xmapping);

    const std::vector<KeySym> syms = keysyms_of(key);
    // Letting go means letting go of the physical keys that are down and carry the
    // key's role: AltGr's symbol also sits on a virtual key (<LVL3>) that nobody
    // presses, while the user holds the real right Alt key.
    std::vector<KeyCode> codes;
    if (!down) codes = held_keycodes_carrying(syms);
    if (codes.empty()) {
        for (KeySym sym : syms)
            if (const KeyCode code = XKeysymToKeycode(display, sym)) {
                codes.push_back(code);
                break;
            }
    }
    // A keycode of 0 would make the server refuse the request; say why instead.
    if (codes.empty()) throw PlatformError(fmt::format("no key on the keyboard layout for {}", key_name(key)));

    for (KeyCode code : codes)
        if (!fake_key_locked(code, down))
            throw PlatformError(
                fmt::format("the X server refused the {} of {}", down ? "key-down" : "key-up", key_name(key)));
}

std::vector<KeyCode> XTestKeyInjector::held_keycodes_carrying(const std::vector<KeySym>& syms) {
    Display* display = connection_.get();
    char keys[32] = {};
    XQueryKeymap(display, keys);
    int min = 0, max = 0;
    XDisplayKeycodes(display, &min, &max);
    std::vector<KeyCode> held;
    for (int code = min; code <= max; ++code) {
        if (!(keys[code / 8] & (1 << (code % 8)))) continue;
        int per_key = 0;
        KeySym* mapping = XGetKeyboardMapping(display, static_cast<KeyCode>(code), 1, &per_key);
        if (!mapping) continue;
        const bool carries = std::any_of(mapping, mapping + per_key, [&](KeySym sym) {
            return std::find(syms.begin(), syms.end(), sym) != syms.end();
        });
        XFree(mapping);
        if (carries) held.push_back(static_cast<KeyCode>(code));
    }
    return held;
}

bool XTestKeyInjector::send_keycode(unsigned code, bool down) {
    std::lock_guard lock(mutex_);
    if (!usable()) return false;
    int min = 0, max = 0;
    XDisplayKeycodes(connection_.get(), &min, &max);
    // A keycode outside the server's range is refused with BadValue.
    if (static_cast<int>(code) < min || static_cast<int>(code) > max) return false;
    return fake_key_locked(code, down);
}

bool XTestKeyInjector::fake_key_locked(unsigned code, bool down) {
    XTestFakeKeyEvent(connection_.get(), code, down ? True : False, CurrentTime);
    return connection_.sync();
}

}  // namespace velno
