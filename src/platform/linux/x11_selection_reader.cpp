#include "platform/linux/x11_selection_reader.h"

#include "support/logger.h"

namespace velno::x11 {
namespace {

using namespace std::chrono_literals;

const Logger logger("velno.clipboard");

// An owner that does not answer, or stops sending the pieces of a large answer, is
// given up after this long without progress.
constexpr auto READ_STALL_LIMIT = 1s;

}  // namespace

SelectionReader::SelectionReader(Display* display, Window window, const SelectionAtoms& atoms, Atom selection)
    : display_(display), window_(window), atoms_(atoms), selection_(selection) {}

void SelectionReader::read(Atom target, Done done) {
    queue_.push_back({target, std::move(done)});
    if (!active_) start_next();
}

void SelectionReader::start_next() {
    if (active_) return;
    while (!queue_.empty()) {
        if (XGetSelectionOwner(display_, selection_) == None) {
            // Nobody to ask: nothing on the clipboard.
            Done done = std::move(queue_.front().done);
            queue_.pop_front();
            done({});
            continue;
        }
        // Leftovers of a read given up earlier must not pass for this answer.
        XDeleteProperty(display_, window_, atoms_.read_property);
        XConvertSelection(display_, selection_, queue_.front().target, atoms_.read_property, window_, CurrentTime);
        active_ = true;
        incremental_ = false;
        collected_ = {};
        deadline_ = std::chrono::steady_clock::now() + READ_STALL_LIMIT;
        return;
    }
}

bool SelectionReader::on_selection_notify(const XSelectionEvent& event) {
    if (!active_ || event.selection != selection_ || event.requestor != window_) return false;
    if (event.target != queue_.front().target) return true;  // the late answer to a read given up
    if (event.property == None) {
        finish(std::nullopt);
        return true;
    }
    auto value = read_property(display_, window_, event.property, true);
    if (!value) {
        finish(std::nullopt);
        return true;
    }
    if (value->type == atoms_.incr) {
        // Deleting the announcement (done by the read) asks for the first piece.
        logger.debug("The clipboard's owner sends its answer in pieces");
        incremental_ = true;
        deadline_ = std::chrono::steady_clock::now() + READ_STALL_LIMIT;
        return true;
    }
    finish(std::move(value));
    return true;
}

bool SelectionReader::on_property(const XPropertyEvent& event) {
    if (event.window != window_ || event.atom != atoms_.read_property) return false;
    if (!active_ || !incremental_ || event.state != PropertyNewValue) return true;
    auto piece = read_property(display_, window_, atoms_.read_property, true);
    if (!piece) return true;
    deadline_ = std::chrono::steady_clock::now() + READ_STALL_LIMIT;
    if (piece->bytes.empty() && piece->items.empty()) {
        // The zero-length piece: the whole value has arrived.
        finish(std::move(collected_));
        return true;
    }
    collected_.type = piece->type;
    collected_.format = piece->format;
    collected_.bytes += piece->bytes;
    collected_.items.insert(collected_.items.end(), piece->items.begin(), piece->items.end());
    return true;
}

void SelectionReader::finish(std::optional<PropertyValue> value, bool stalled) {
    Done done = std::move(queue_.front().done);
    queue_.pop_front();
    active_ = false;
    incremental_ = false;
    collected_ = {};
    done({std::move(value), stalled});
    start_next();
}

std::optional<SteadyTime> SelectionReader::next_deadline() const {
    if (!active_) return std::nullopt;
    return deadline_;
}

void SelectionReader::expire(SteadyTime now) {
    if (!active_ || now < deadline_) return;
    logger.warning("The clipboard's owner did not answer; giving the read up");
    XDeleteProperty(display_, window_, atoms_.read_property);
    finish(std::nullopt, true);
}

}  // namespace velno::x11
