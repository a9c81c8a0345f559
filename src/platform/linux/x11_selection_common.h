#pragma once
// What the selection owner and the selection reader of one X11 clipboard share: the
// atoms they speak, property access, and the time limits of a transfer.

#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velno::x11 {

using SteadyTime = std::chrono::steady_clock::time_point;

struct SelectionAtoms {
    explicit SelectionAtoms(Display* display);

    Atom targets, multiple, timestamp, incr, atom_pair, utf8_string, text_plain_utf8, string, text, integer, atom;
    Atom clipboard_manager, save_targets;
    // Properties on our own window: where reads land, where SAVE_TARGETS is asked,
    // and the zero-length change that tells the server's time.
    Atom read_property, save_property, time_property;
};

// A property's content: 8-bit data in `bytes`, 32-bit items (atoms, integers) in
// `items`; 16-bit data is not kept.
struct PropertyValue {
    Atom type = None;
    int format = 0;
    std::string bytes;
    std::vector<unsigned long> items;
};

// Reads a whole property, deleting it when `remove` is set; absent when the window
// has no such property or the read failed.
std::optional<PropertyValue> read_property(Display* display, Window window, Atom property, bool remove);

// The names of `atoms` ("" for one the server does not know).
std::vector<std::string> atom_names(Display* display, const std::vector<Atom>& atoms);
std::string atom_name(Display* display, Atom atom);

// The largest piece of data sent in one property change; larger data goes by INCR.
size_t max_property_chunk(Display* display);

// The server's current time, from a zero-length change of a property on `window`,
// which must select PropertyChangeMask. Used to own a selection with a real timestamp.
Time server_time(Display* display, Window window, Atom property);

}  // namespace velno::x11
