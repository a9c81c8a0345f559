#pragma once
// Switches the test display to another keyboard layout with setxkbmap, as a user's
// desktop does, and puts the one it found back when the object goes.

#include <string>

namespace velno::testing {

class ScopedKeyboardLayout {
public:
    // `layouts` as setxkbmap takes them ("ru", "ru,us", "de"); `group` is the index of
    // the active one (0: the first). Throws when setxkbmap fails or the group does
    // not become active.
    explicit ScopedKeyboardLayout(const std::string& layouts, int group = 0);
    ~ScopedKeyboardLayout();
    ScopedKeyboardLayout(const ScopedKeyboardLayout&) = delete;
    ScopedKeyboardLayout& operator=(const ScopedKeyboardLayout&) = delete;

    // "ru,us (group 2 active)": for test messages.
    std::string description() const;

private:
    std::string layouts_;
    int group_;
    std::string saved_layout_;
    std::string saved_variant_;
    std::string saved_options_;
};

// Makes group `group` (0-based) of the display's layouts the active one; false when
// the server did not take it.
bool lock_keyboard_group(int group);

// The keycode of the physical key the XKB key name stands for ("AD10": the key right
// of O on a US keyboard), 0 when the keyboard has no such key.
unsigned keycode_of_key_name(const std::string& xkb_name);

}  // namespace velno::testing
