#pragma once
// The owning half of an X11 selection: takes ownership with the server's time and
// answers other clients' SelectionRequest events for TARGETS, MULTIPLE, TIMESTAMP
// and every offered target, sending large data in pieces (INCR). Runs only on the
// clipboard's own thread.

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard.h"
#include "platform/linux/x11_selection_common.h"

namespace velno::x11 {

// How many times a requestor has been handed content we offered (not only our list
// of targets or the time we took the selection). Any thread may read it or wait for
// it to grow; the clipboard's thread counts.
class HandOverCount {
public:
    void add();
    std::uint64_t count() const;
    // True once the count is past `mark`, false when `limit` passed first.
    bool wait_past(std::uint64_t mark, std::chrono::milliseconds limit) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable grown_;
    std::uint64_t count_ = 0;
};

class SelectionOwner {
public:
    SelectionOwner(Display* display, Window window, const SelectionAtoms& atoms, Atom selection);

    // Takes the selection to offer `text` as UTF-8 text (and Latin-1 STRING when it
    // fits); false when the server did not give us the selection.
    bool own_text(const std::string& text);
    // Takes the selection to offer exactly the formats of `snapshot`.
    bool own_snapshot(const ClipboardSnapshot& snapshot);

    // True while we own the selection, asking the server (not only our SelectionClear
    // bookkeeping, which may lag behind another client's copy).
    bool owns_now();
    // What our own bookkeeping says: true from taking the selection until its
    // SelectionClear, without asking the server.
    bool believes_owned() const { return owned_; }
    // What we offer, as a snapshot (the text targets included).
    ClipboardSnapshot offered() const;
    // What we offer under `target`, as a requestor would receive it; absent when not offered.
    std::optional<PropertyValue> value_of(Atom target) const;

    void on_request(const XSelectionRequestEvent& request);
    void on_clear(const XSelectionClearEvent& clear);
    // A requestor deleted a property we are sending in pieces; true when it was ours.
    bool on_property(const XPropertyEvent& event);

    // The hand-overs of our content so far: a small answer counts once written to the
    // requestor, a piecewise one once its last piece was taken. Any thread.
    HandOverCount& hand_overs() { return hand_overs_; }

    // When the oldest stalled piecewise transfer gives up, absent when none is running.
    std::optional<SteadyTime> next_deadline() const;
    void expire(SteadyTime now);

private:
    struct Offer {
        Atom target;
        Atom type;
        ClipboardFormat format;  // names and bytes, as a snapshot lists them
    };
    struct Transfer {
        Atom type;
        std::string data;
        size_t sent = 0;
        bool finished = false;  // the closing zero-length piece went out
        SteadyTime deadline;
    };
    using TransferKey = std::pair<Window, Atom>;

    bool take(std::vector<Offer> offers);
    // Writes `target`'s value into `property` of `requestor`; false when refused.
    bool convert(Window requestor, Atom target, Atom property);
    bool convert_multiple(Window requestor, Atom property);
    void start_transfer(Window requestor, Atom property, const Offer& offer);
    void send_piece(const TransferKey& key, Transfer& transfer);
    void notify(const XSelectionRequestEvent& request, Atom property);
    const Offer* find(Atom target) const;

    Display* display_;
    Window window_;
    const SelectionAtoms& atoms_;
    Atom selection_;
    size_t chunk_;
    bool owned_ = false;
    Time owned_since_ = CurrentTime;
    std::vector<Offer> offers_;
    std::map<TransferKey, Transfer> transfers_;
    HandOverCount hand_overs_;
};

}  // namespace velno::x11
