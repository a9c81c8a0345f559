#include "platform/linux/xtest_key_injector.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <memory>
#include <optional>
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
    case Key::CtrlLeft: return {XK_Control_L};
    case Key::CtrlRight: return {XK_Control_R};
    }
    return {};
}

// The keysyms by which a sided modifier is known to be down: besides its own, the
// ones a layout may put on the same key in its place.
std::vector<KeySym> held_keysyms_of(Key key) {
    switch (key) {
    case Key::AltLeft: return {XK_Alt_L, XK_Meta_L};
    case Key::AltRight: return {XK_Alt_R, XK_Meta_R};
    case Key::CmdLeft: return {XK_Super_L, XK_Hyper_L};
    case Key::CmdRight: return {XK_Super_R, XK_Hyper_R};
    default: return keysyms_of(key);
    }
}

}  // namespace

// The keyboard's XKB map: read on the first key and again only after the server
// says the keymap changed, since fetching it is the dearest part of a key event.
class XkbKeymap {
public:
    explicit XkbKeymap(Display* display) : desc_(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd)) {}
    ~XkbKeymap() {
        if (desc_) XkbFreeKeyboard(desc_, 0, True);
    }
    XkbKeymap(const XkbKeymap&) = delete;
    XkbKeymap& operator=(const XkbKeymap&) = delete;

    // The lowest keycode that carries `sym` in the active group (`in_active`) or in
    // another one, on the first level (`first_level`) or on any; 0 when none does.
    KeyCode find(KeySym sym, int active_group, bool in_active, bool first_level) const {
        if (!desc_ || !desc_->map) return 0;
        for (int code = desc_->min_key_code; code <= desc_->max_key_code; ++code) {
            const int groups = XkbKeyNumGroups(desc_, code);
            if (groups == 0) continue;
            // A key with fewer groups than the active one wraps around, as XKB does.
            const int effective = active_group % groups;
            for (int group = 0; group < groups; ++group) {
                if ((group == effective) != in_active) continue;
                const int levels = first_level ? 1 : XkbKeyGroupWidth(desc_, code, group);
                for (int level = 0; level < levels; ++level)
                    if (XkbKeySymEntry(desc_, code, level, group) == sym) return static_cast<KeyCode>(code);
            }
        }
        return 0;
    }

    // A keycode that carries nothing and that no physical key of the usual keyboards
    // sends (searched from the top); 0 when every keycode is in use.
    KeyCode spare() const {
        if (!desc_ || !desc_->map) return 0;
        for (int code = desc_->max_key_code; code >= desc_->min_key_code; --code)
            if (XkbKeyNumGroups(desc_, code) == 0) return static_cast<KeyCode>(code);
        return 0;
    }

    // True when `code` carries one of `syms` in any group, at any level.
    bool carries(int code, const std::vector<KeySym>& syms) const {
        if (!desc_ || !desc_->map || code < desc_->min_key_code || code > desc_->max_key_code) return false;
        for (int group = 0; group < XkbKeyNumGroups(desc_, code); ++group)
            for (int level = 0; level < XkbKeyGroupWidth(desc_, code, group); ++level)
                if (std::find(syms.begin(), syms.end(), XkbKeySymEntry(desc_, code, level, group)) != syms.end())
                    return true;
        return false;
    }

private:
    XkbDescPtr desc_;
};


XTestKeyInjector::XTestKeyInjector() {
    if (!connection_.ok()) return;
    int event_base, error_base, major, minor;
    has_xtest_ = XTestQueryExtension(connection_.get(), &event_base, &error_base, &major, &minor);
    connection_.follow_keymap_changes();
}

XTestKeyInjector::~XTestKeyInjector() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    returner_wake_.notify_all();
    if (returner_.joinable()) returner_.join();
    std::lock_guard lock(mutex_);
    return_idle_borrowed(true);
}

void XTestKeyInjector::press(Key key) { send(key, true); }
void XTestKeyInjector::release(Key key) { send(key, false); }

void XTestKeyInjector::send(Key key, bool down) {
    std::lock_guard lock(mutex_);
    Display* display = connection_.get();
    if (!display) throw PlatformError("no X display to send keys to");
    if (!has_xtest_) throw PlatformError("the X server has no XTest extension");
    // The group's round trip comes first: every keymap notice the server sent before
    // it has then arrived, and a changed keymap is read again.
    const int group = active_group();
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (connection_.is_keymap_change(event)) keymap_.reset();
    }

    const std::vector<KeySym> syms = keysyms_of(key);
    std::vector<KeyCode> codes;
    if (down) {
        if (const KeyCode code = keycode_for(syms, group)) codes.push_back(code);
    } else {
        // Letting go means letting go of the physical keys that are down and carry the
        // key's role (AltGr's symbol also sits on a virtual key, <LVL3>, that nobody
        // presses, while the user holds the real right Alt key), and of the key this
        // injector pressed for it, even if the layout changed since.
        codes = held_keycodes_carrying(syms);
        if (const auto it = pressed_.find(key); it != pressed_.end()) {
            if (std::find(codes.begin(), codes.end(), it->second) == codes.end()) codes.push_back(it->second);
        }
        if (codes.empty()) {
            for (bool in_active : {true, false})
                for (KeySym sym : syms)
                    if (codes.empty())
                        if (const KeyCode code = keymap().find(sym, group, in_active, false)) codes.push_back(code);
        }
    }
    // A keycode of 0 would make the server refuse the request; say why instead.
    if (codes.empty()) throw PlatformError(fmt::format("no key on the keyboard layout for {}", key_name(key)));

    for (KeyCode code : codes)
        if (!fake_key_locked(code, down))
            throw PlatformError(
                fmt::format("the X server refused the {} of {}", down ? "key-down" : "key-up", key_name(key)));
    if (down) {
        pressed_[key] = codes.front();
    } else {
        pressed_.erase(key);
        const auto now = std::chrono::steady_clock::now();
        for (auto& [sym, borrowed] : borrowed_)
            if (std::find(codes.begin(), codes.end(), borrowed.code) != codes.end()) borrowed.last_used = now;
        returner_wake_.notify_all();
    }
}

XkbKeymap& XTestKeyInjector::keymap() {
    if (!keymap_) keymap_ = std::make_unique<XkbKeymap>(connection_.get());
    return *keymap_;
}

int XTestKeyInjector::active_group() {
    XkbStateRec state{};
    return XkbGetState(connection_.get(), XkbUseCoreKbd, &state) == Success ? state.group : 0;
}

KeyCode XTestKeyInjector::keycode_for(const std::vector<KeySym>& syms, int group) {
    // The active group first: on a layout with two Latin groups (us,de) Z sits on
    // different keys, and only the active group's key types Z.
    for (bool in_active : {true, false})
        for (bool first_level : {true, false})
            for (KeySym sym : syms)
                if (const KeyCode code = keymap().find(sym, group, in_active, first_level)) return code;
    if (syms.empty()) return 0;
    if (const auto it = borrowed_.find(syms.front()); it != borrowed_.end()) {
        it->second.last_used = std::chrono::steady_clock::now();
        return it->second.code;
    }
    return borrow_keycode(syms.front());
}

KeyCode XTestKeyInjector::borrow_keycode(KeySym sym) {
    Display* display = connection_.get();
    const KeyCode code = keymap().spare();
    if (code == 0) return 0;
    KeySym lower = sym, upper = sym;
    XConvertCase(sym, &lower, &upper);
    KeySym pair[2] = {lower, upper};
    XChangeKeyboardMapping(display, code, 2, pair, 1);
    keymap_.reset();
    if (!connection_.sync()) return 0;
    borrowed_[sym] = {code, std::chrono::steady_clock::now()};
    if (!returner_.joinable()) returner_ = std::thread([this] { run_returner(); });
    return code;
}

void XTestKeyInjector::run_returner() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        return_idle_borrowed(false);
        if (borrowed_.empty()) {
            returner_wake_.wait(lock);
            continue;
        }
        auto next = std::chrono::steady_clock::time_point::max();
        for (const auto& [sym, borrowed] : borrowed_) next = std::min(next, borrowed.last_used + BORROW_HOLD);
        returner_wake_.wait_until(lock, next);
    }
}

void XTestKeyInjector::return_idle_borrowed(bool all) {
    Display* display = connection_.get();
    const auto now = std::chrono::steady_clock::now();
    bool changed = false;
    for (auto it = borrowed_.begin(); it != borrowed_.end();) {
        const KeyCode code = it->second.code;
        const bool down = std::any_of(pressed_.begin(), pressed_.end(), [&](const auto& p) { return p.second == code; });
        if (!all && (down || now - it->second.last_used < BORROW_HOLD)) {
            ++it;
            continue;
        }
        if (down) fake_key_locked(code, false);
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(display, code, 1, &none, 1);
        changed = true;
        it = borrowed_.erase(it);
    }
    if (changed) {
        keymap_.reset();
        connection_.sync();
    }
}

std::vector<KeyCode> XTestKeyInjector::held_keycodes_carrying(const std::vector<KeySym>& syms) {
    Display* display = connection_.get();
    char keys[32] = {};
    XQueryKeymap(display, keys);
    int min = 0, max = 0;
    XDisplayKeycodes(display, &min, &max);
    std::vector<KeyCode> held;
    for (int code = min; code <= max; ++code)
        if ((keys[code / 8] & (1 << (code % 8))) && keymap().carries(code, syms))
            held.push_back(static_cast<KeyCode>(code));
    return held;
}

std::optional<std::vector<Key>> XTestKeyInjector::held_modifiers() {
    std::lock_guard lock(mutex_);
    Display* display = connection_.get();
    if (!display) return std::nullopt;
    // Keymap notices first, as for a key event: a stale map would name the wrong keys.
    active_group();
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (connection_.is_keymap_change(event)) keymap_.reset();
    }
    char keys[32] = {};
    XQueryKeymap(display, keys);
    int min = 0, max = 0;
    XDisplayKeycodes(display, &min, &max);
    std::vector<Key> held;
    for (Key key : SIDED_MODIFIER_KEYS) {
        const std::vector<KeySym> syms = held_keysyms_of(key);
        for (int code = min; code <= max; ++code)
            if ((keys[code / 8] & (1 << (code % 8))) && keymap().carries(code, syms)) {
                held.push_back(key);
                break;
            }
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
