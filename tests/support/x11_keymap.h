#pragma once
// Temporary changes to the test display's keymap, undone when the object goes: how
// the tests play a keyboard layout other than the server's US one.

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <vector>

namespace velno::testing {

// A keycode that carries no symbol at all (0 when the keymap has none), for a test
// that puts a symbol on a key of its own.
inline unsigned spare_keycode(Display* display) {
    int min = 0, max = 0, per_key = 0;
    XDisplayKeycodes(display, &min, &max);
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per_key);
    unsigned spare = 0;
    for (int kc = max; kc >= min && !spare; --kc) {
        bool empty = true;
        for (int level = 0; level < per_key; ++level) empty = empty && syms[(kc - min) * per_key + level] == NoSymbol;
        if (empty) spare = static_cast<unsigned>(kc);
    }
    XFree(syms);
    return spare;
}

// Gives one keycode other symbols for as long as it exists.
class ScopedKeyMapping {
public:
    ScopedKeyMapping(Display* display, unsigned code, std::vector<KeySym> syms) : display_(display), code_(code) {
        KeySym* old = XGetKeyboardMapping(display_, static_cast<KeyCode>(code_), 1, &per_key_);
        saved_.assign(old, old + per_key_);
        XFree(old);
        XChangeKeyboardMapping(display_, static_cast<int>(code_), static_cast<int>(syms.size()), syms.data(), 1);
        XSync(display_, False);
    }
    ~ScopedKeyMapping() {
        XChangeKeyboardMapping(display_, static_cast<int>(code_), per_key_, saved_.data(), 1);
        XSync(display_, False);
    }

private:
    Display* display_;
    unsigned code_;
    int per_key_ = 0;
    std::vector<KeySym> saved_;
};

// Takes one keycode out of the modifier map for as long as it exists.
class ScopedNoModifier {
public:
    ScopedNoModifier(Display* display, unsigned code) : display_(display), saved_(XGetModifierMapping(display)) {
        XModifierKeymap* changed = XGetModifierMapping(display_);
        for (int index = ShiftMapIndex; index <= Mod5MapIndex; ++index)
            changed = XDeleteModifiermapEntry(changed, static_cast<KeyCode>(code), index);
        EXPECT_EQ(XSetModifierMapping(display_, changed), MappingSuccess)
            << "the server keeps the modifier map while a modifier key is down (MappingBusy is 1)";
        XFreeModifiermap(changed);
        XSync(display_, False);
    }
    ~ScopedNoModifier() {
        EXPECT_EQ(XSetModifierMapping(display_, saved_), MappingSuccess)
            << "the server keeps the modifier map while a modifier key is down (MappingBusy is 1)";
        XFreeModifiermap(saved_);
        XSync(display_, False);
    }

private:
    Display* display_;
    XModifierKeymap* saved_;
};

}  // namespace velno::testing
