#pragma once
// The keys that carry the Latin letters and digits on a US keyboard, found by their
// XKB key names (AB03 is the key left of V, whatever the layout puts on it). A layout
// without Latin letters, Russian alone for one, still has those keys: a hotkey named
// with a Latin letter falls back to the key where a US keyboard has it.

#include <X11/Xlib.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace velno {

// The lower-case letter or digit the US layout has on the key named `xkb_name`
// ("AB03" gives XK_c); absent for any other key.
std::optional<KeySym> us_latin_keysym(std::string_view xkb_name);

// Every key of the display's keyboard that carries a letter or digit on a US
// keyboard, as keycode and that keysym; empty when the server cannot name its keys.
std::vector<std::pair<KeyCode, KeySym>> us_latin_keys(Display* display);

}  // namespace velno
