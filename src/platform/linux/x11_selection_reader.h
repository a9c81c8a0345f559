#pragma once
// The reading half of an X11 selection: asks the owner to convert the selection to
// a target (ConvertSelection) and collects the answer from a property of our own
// window, in pieces when the owner sends it by INCR. One read at a time; later ones
// wait their turn. Runs only on the clipboard's own thread.

#include <X11/Xlib.h>

#include <deque>
#include <functional>
#include <optional>

#include "platform/linux/x11_selection_common.h"

namespace velno::x11 {

class SelectionReader {
public:
    // What a read brought: the value, or absent when the owner refused, there is no
    // owner, or the owner stopped answering (`stalled`).
    struct Outcome {
        std::optional<PropertyValue> value;
        bool stalled = false;
    };
    using Done = std::function<void(Outcome)>;

    SelectionReader(Display* display, Window window, const SelectionAtoms& atoms, Atom selection);

    void read(Atom target, Done done);

    // True when the event belonged to a read.
    bool on_selection_notify(const XSelectionEvent& event);
    bool on_property(const XPropertyEvent& event);

    std::optional<SteadyTime> next_deadline() const;
    void expire(SteadyTime now);

private:
    struct Pending {
        Atom target;
        Done done;
    };
    void start_next();
    void finish(std::optional<PropertyValue> value, bool stalled = false);

    Display* display_;
    Window window_;
    const SelectionAtoms& atoms_;
    Atom selection_;
    std::deque<Pending> queue_;
    bool active_ = false;
    bool incremental_ = false;
    PropertyValue collected_;
    SteadyTime deadline_{};
};

}  // namespace velno::x11
