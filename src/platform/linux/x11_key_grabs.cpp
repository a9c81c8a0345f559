#include "platform/linux/x11_key_grabs.h"

#include <X11/keysym.h>

#include <algorithm>

#include "platform/linux/x11_us_keys.h"
#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.hotkey");

void add_unique(std::vector<unsigned>& list, unsigned value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

}  // namespace

X11KeyGrabs::X11KeyGrabs() {
    if (!connection_.ok()) return;
    root_ = DefaultRootWindow(connection_.get());
    connection_.follow_keymap_changes();
    reload_keymap();
}

X11KeyGrabs::~X11KeyGrabs() {
    if (!connection_.ok()) return;
    for (auto& [grab, held] : held_) release(held);
    connection_.sync();
}

bool X11KeyGrabs::grab(const KeyGrab& grab) {
    if (!connection_.ok()) return false;
    Held& held = held_[grab];
    if (held.count > 0) {
        ++held.count;
        return true;
    }
    if (!acquire(grab, held)) {
        held_.erase(grab);
        return false;
    }
    held.count = 1;
    return true;
}

void X11KeyGrabs::ungrab(const KeyGrab& grab) {
    const auto it = held_.find(grab);
    if (it == held_.end() || --it->second.count > 0) return;
    release(it->second);
    connection_.sync();
    held_.erase(it);
}

void X11KeyGrabs::process_events() {
    Display* display = connection_.get();
    if (!display) return;
    // XPending reads what has arrived without waiting for more.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle_event(event);
    }
}

void X11KeyGrabs::handle_event(XEvent& event) {
    if (event.type == KeyPress) {
        // A grab activated: the press is ours and the application never saw it. Let go
        // of the keyboard at once, so the keys that follow (the release, the copy
        // keystroke the program injects next) reach the focused window again.
        XUngrabKeyboard(connection_.get(), CurrentTime);
        XFlush(connection_.get());
        return;
    }
    if (!connection_.is_keymap_change(event)) return;
    if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    // Keys may sit on other keycodes now, or modifiers on other bits: grab anew.
    reload_keymap();
    for (auto& [grab, held] : held_) {
        release(held);
        if (!acquire(grab, held))
            logger.warning("A hotkey could not be reserved again after the keyboard layout changed; "
                           "the focused application receives it too");
    }
}

bool X11KeyGrabs::acquire(const KeyGrab& grab, Held& held) {
    Display* display = connection_.get();
    const std::vector<int> keycodes = keycodes_of(grab.keysym);
    if (keycodes.empty()) return false;
    for (int keycode : keycodes)
        for (unsigned mask : masks_of(grab.modifiers)) {
            XGrabKey(display, keycode, mask, root_, False, GrabModeAsync, GrabModeAsync);
            held.server_grabs.emplace_back(keycode, mask);
        }
    if (connection_.sync()) return true;
    // Another client holds at least one of them; give back the rest, so the
    // combination is not half ours.
    release(held);
    connection_.sync();
    return false;
}

void X11KeyGrabs::release(Held& held) {
    for (const auto& [keycode, mask] : held.server_grabs) XUngrabKey(connection_.get(), keycode, mask, root_);
    held.server_grabs.clear();
}

void X11KeyGrabs::reload_keymap() {
    Display* display = connection_.get();
    int min = 0, max = 0, per_key = 0;
    XDisplayKeycodes(display, &min, &max);
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per_key);
    keymap_.clear();
    if (syms) {
        keymap_.assign(syms, syms + static_cast<size_t>(max - min + 1) * static_cast<size_t>(per_key));
        XFree(syms);
    }
    min_keycode_ = min;
    syms_per_key_ = per_key;
    us_keys_ = us_latin_keys(display);

    // The modifier bit each key sets, from the server's modifier map.
    masks_ = {};
    XModifierKeymap* modmap = XGetModifierMapping(display);
    auto mask_of = [&](KeySym wanted) -> unsigned {
        if (!modmap) return 0;
        for (int mod = 0; mod < 8; ++mod)
            for (int i = 0; i < modmap->max_keypermod; ++i) {
                const KeyCode keycode = modmap->modifiermap[mod * modmap->max_keypermod + i];
                if (keycode == 0) continue;
                const std::vector<int> holding = keycodes_of(wanted);
                if (std::find(holding.begin(), holding.end(), keycode) != holding.end()) return 1u << mod;
            }
        return 0;
    };
    // The right Alt key carries ISO_Level3_Shift on many layouts and still counts as Alt.
    for (KeySym alt : {XK_Alt_L, XK_Alt_R, XK_ISO_Level3_Shift})
        if (const unsigned mask = mask_of(alt)) add_unique(masks_.alt, mask);
    if (masks_.alt.empty()) masks_.alt.push_back(Mod1Mask);
    masks_.cmd = mask_of(XK_Super_L) ? mask_of(XK_Super_L) : (mask_of(XK_Super_R) ? mask_of(XK_Super_R) : Mod4Mask);
    std::vector<unsigned> lock_bits{LockMask};
    for (KeySym lock : {XK_Num_Lock, XK_Scroll_Lock})
        if (const unsigned mask = mask_of(lock)) add_unique(lock_bits, mask);
    masks_.locks = {0};
    for (unsigned bit : lock_bits) {
        const size_t n = masks_.locks.size();
        for (size_t i = 0; i < n; ++i) add_unique(masks_.locks, masks_.locks[i] | bit);
    }
    if (modmap) XFreeModifiermap(modmap);
}

std::vector<int> X11KeyGrabs::keycodes_of(std::uint32_t keysym) const {
    std::vector<int> keycodes;
    if (syms_per_key_ <= 0) return keycodes;
    const size_t keys = keymap_.size() / static_cast<size_t>(syms_per_key_);
    for (size_t key = 0; key < keys; ++key)
        for (int level = 0; level < syms_per_key_; ++level)
            if (keymap_[key * static_cast<size_t>(syms_per_key_) + static_cast<size_t>(level)] == keysym) {
                keycodes.push_back(min_keycode_ + static_cast<int>(key));
                break;
            }
    // A Latin letter or digit the layout does not have (Russian alone has no P) is
    // the key where a US keyboard has it, as the hook reports that key.
    if (keycodes.empty())
        for (const auto& [code, sym] : us_keys_)
            if (sym == keysym) keycodes.push_back(code);
    return keycodes;
}

std::vector<unsigned> X11KeyGrabs::masks_of(unsigned modifiers) const {
    std::vector<unsigned> bases{0};
    if (modifiers & GRAB_CTRL) bases[0] |= ControlMask;
    if (modifiers & GRAB_SHIFT) bases[0] |= ShiftMask;
    if (modifiers & GRAB_CMD) bases[0] |= masks_.cmd;
    if (modifiers & GRAB_ALT) {
        const unsigned base = bases[0];
        bases.clear();
        for (unsigned alt : masks_.alt) add_unique(bases, base | alt);
    }
    std::vector<unsigned> masks;
    for (unsigned base : bases)
        for (unsigned locks : masks_.locks) add_unique(masks, base | locks);
    return masks;
}

}  // namespace velno
