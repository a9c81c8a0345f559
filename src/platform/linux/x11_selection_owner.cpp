#include "platform/linux/x11_selection_owner.h"

#include <X11/Xatom.h>

#include <algorithm>

#include "support/logger.h"

namespace velno::x11 {
namespace {

using namespace std::chrono_literals;

const Logger logger("velno.clipboard");

// A requestor that stops taking the pieces of a large transfer (it quit, it hangs)
// is given up after this long without progress.
constexpr auto TRANSFER_STALL_LIMIT = 5s;

// STRING is Latin-1: a text with a character outside it has no STRING form.
std::optional<std::string> latin1_of(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte));
        } else if ((byte == 0xC2 || byte == 0xC3) && i + 1 < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            out.push_back(static_cast<char>(((byte & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

void HandOverCount::add() {
    {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    grown_.notify_all();
}

std::uint64_t HandOverCount::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

bool HandOverCount::wait_past(std::uint64_t mark, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return grown_.wait_for(lock, limit, [&] { return count_ > mark; });
}

SelectionOwner::SelectionOwner(Display* display, Window window, const SelectionAtoms& atoms, Atom selection)
    : display_(display), window_(window), atoms_(atoms), selection_(selection), chunk_(max_property_chunk(display)) {}

bool SelectionOwner::own_text(const std::string& text) {
    std::vector<Offer> offers{
        {atoms_.utf8_string, atoms_.utf8_string, {"UTF8_STRING", text}},
        {atoms_.text_plain_utf8, atoms_.text_plain_utf8, {UTF8_TEXT_FORMAT, text}},
        // TEXT lets the owner pick the encoding.
        {atoms_.text, atoms_.utf8_string, {"TEXT", text, "UTF8_STRING"}},
    };
    if (auto latin1 = latin1_of(text)) offers.push_back({atoms_.string, atoms_.string, {"STRING", std::move(*latin1)}});
    return take(std::move(offers));
}

bool SelectionOwner::own_snapshot(const ClipboardSnapshot& snapshot) {
    std::vector<Offer> offers;
    for (const auto& format : snapshot.formats) {
        const Atom target = XInternAtom(display_, format.target.c_str(), False);
        const Atom type = format.type.empty() ? target : XInternAtom(display_, format.type.c_str(), False);
        const bool listed =
            std::any_of(offers.begin(), offers.end(), [&](const Offer& o) { return o.target == target; });
        if (target == atoms_.targets || target == atoms_.multiple || target == atoms_.timestamp || listed) continue;
        offers.push_back({target, type, format});
    }
    return take(std::move(offers));
}

bool SelectionOwner::take(std::vector<Offer> offers) {
    const Time now = server_time(display_, window_, atoms_.time_property);
    XSetSelectionOwner(display_, selection_, window_, now);
    if (XGetSelectionOwner(display_, selection_) != window_) {
        owned_ = false;
        return false;
    }
    offers_ = std::move(offers);
    owned_ = true;
    owned_since_ = now;
    return true;
}

bool SelectionOwner::owns_now() {
    if (owned_ && XGetSelectionOwner(display_, selection_) != window_) owned_ = false;
    return owned_;
}

ClipboardSnapshot SelectionOwner::offered() const {
    ClipboardSnapshot snapshot;
    for (const auto& offer : offers_) snapshot.formats.push_back(offer.format);
    return snapshot;
}

std::optional<PropertyValue> SelectionOwner::value_of(Atom target) const {
    if (target == atoms_.targets) {
        PropertyValue value{atoms_.atom, 32, {}, {atoms_.targets, atoms_.multiple, atoms_.timestamp}};
        for (const auto& offer : offers_) value.items.push_back(offer.target);
        return value;
    }
    if (target == atoms_.timestamp) return PropertyValue{atoms_.integer, 32, {}, {owned_since_}};
    if (const Offer* offer = find(target)) return PropertyValue{offer->type, 8, offer->format.data, {}};
    return std::nullopt;
}

const SelectionOwner::Offer* SelectionOwner::find(Atom target) const {
    const auto it = std::find_if(offers_.begin(), offers_.end(), [&](const Offer& o) { return o.target == target; });
    return it == offers_.end() ? nullptr : &*it;
}

void SelectionOwner::on_request(const XSelectionRequestEvent& request) {
    // A requestor from before ICCCM names no property: the target is the property.
    const Atom property = request.property == None ? request.target : request.property;
    const bool current = owned_ && request.owner == window_ && request.selection == selection_ &&
                         (request.time == CurrentTime || request.time >= owned_since_);
    bool converted = false;
    if (current) {
        if (request.target == atoms_.multiple)
            converted = request.property != None && convert_multiple(request.requestor, request.property);
        else
            converted = convert(request.requestor, request.target, property);
    }
    notify(request, converted ? property : None);
}

bool SelectionOwner::convert(Window requestor, Atom target, Atom property) {
    if (target == atoms_.multiple) return false;  // not nested
    if (target == atoms_.targets || target == atoms_.timestamp) {
        const PropertyValue value = *value_of(target);
        std::vector<long> items(value.items.begin(), value.items.end());
        XChangeProperty(display_, requestor, property, value.type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
        return true;
    }
    const Offer* offer = find(target);
    if (!offer) return false;
    if (offer->format.data.size() > chunk_) {
        start_transfer(requestor, property, *offer);
        return true;
    }
    const std::string& data = offer->format.data;
    XChangeProperty(display_, requestor, property, offer->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    hand_overs_.add();
    return true;
}

// The requestor's property lists (target, property) pairs; each that cannot be
// converted has its target replaced by None, and the list is written back.
bool SelectionOwner::convert_multiple(Window requestor, Atom property) {
    auto pairs = read_property(display_, requestor, property, false);
    if (!pairs || pairs->format != 32 || pairs->items.size() % 2 != 0) return false;
    std::vector<long> answered;
    for (size_t i = 0; i < pairs->items.size(); i += 2) {
        const Atom target = pairs->items[i];
        const Atom into = pairs->items[i + 1];
        const bool ok = into != None && convert(requestor, target, into);
        answered.push_back(ok ? static_cast<long>(target) : static_cast<long>(None));
        answered.push_back(static_cast<long>(into));
    }
    XChangeProperty(display_, requestor, property, pairs->type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(answered.data()), static_cast<int>(answered.size()));
    return true;
}

void SelectionOwner::start_transfer(Window requestor, Atom property, const Offer& offer) {
    // The requestor's deletion of each piece asks for the next one, so we must hear
    // its property changes before it can see the INCR announcement.
    XSelectInput(display_, requestor, PropertyChangeMask);
    logger.debug("Sending {} bytes of the clipboard in pieces", offer.format.data.size());
    const long size = static_cast<long>(offer.format.data.size());
    XChangeProperty(display_, requestor, property, atoms_.incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    transfers_[{requestor, property}] =
        Transfer{offer.type, offer.format.data, 0, false, std::chrono::steady_clock::now() + TRANSFER_STALL_LIMIT};
}

bool SelectionOwner::on_property(const XPropertyEvent& event) {
    if (event.state != PropertyDelete) return transfers_.count({event.window, event.atom}) > 0;
    const auto it = transfers_.find({event.window, event.atom});
    if (it == transfers_.end()) return false;
    if (it->second.finished) {
        // The requestor has taken the closing piece: done.
        const Window requestor = it->first.first;
        transfers_.erase(it);
        hand_overs_.add();
        const bool more = std::any_of(transfers_.begin(), transfers_.end(),
                                      [&](const auto& each) { return each.first.first == requestor; });
        if (!more) XSelectInput(display_, requestor, NoEventMask);
        return true;
    }
    send_piece(it->first, it->second);
    return true;
}

void SelectionOwner::send_piece(const TransferKey& key, Transfer& transfer) {
    const size_t length = std::min(chunk_, transfer.data.size() - transfer.sent);
    XChangeProperty(display_, key.first, key.second, transfer.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(transfer.data.data() + transfer.sent),
                    static_cast<int>(length));
    transfer.sent += length;
    // The zero-length piece after the last one ends the transfer.
    if (length == 0) transfer.finished = true;
    transfer.deadline = std::chrono::steady_clock::now() + TRANSFER_STALL_LIMIT;
}

void SelectionOwner::notify(const XSelectionRequestEvent& request, Atom property) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display_;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
}

void SelectionOwner::on_clear(const XSelectionClearEvent& clear) {
    if (clear.selection != selection_) return;
    // Another client copied. Transfers under way may still finish.
    owned_ = false;
    offers_.clear();
}

std::optional<SteadyTime> SelectionOwner::next_deadline() const {
    std::optional<SteadyTime> earliest;
    for (const auto& [key, transfer] : transfers_)
        if (!earliest || transfer.deadline < *earliest) earliest = transfer.deadline;
    return earliest;
}

void SelectionOwner::expire(SteadyTime now) {
    for (auto it = transfers_.begin(); it != transfers_.end();) {
        if (it->second.deadline <= now) {
            logger.warning("A client stopped taking a large clipboard transfer; giving it up");
            it = transfers_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace velno::x11
