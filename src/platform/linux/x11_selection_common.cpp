#include "platform/linux/x11_selection_common.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <climits>

namespace velno::x11 {
namespace {

Atom intern(Display* display, const char* name) { return XInternAtom(display, name, False); }

// The most this program hands over in one property change, even when the server
// would take more: a requestor reads each piece in one go.
constexpr size_t CHUNK_CAP = 256 * 1024;

}  // namespace

SelectionAtoms::SelectionAtoms(Display* d)
    : targets(intern(d, "TARGETS")),
      multiple(intern(d, "MULTIPLE")),
      timestamp(intern(d, "TIMESTAMP")),
      incr(intern(d, "INCR")),
      atom_pair(intern(d, "ATOM_PAIR")),
      utf8_string(intern(d, "UTF8_STRING")),
      text_plain_utf8(intern(d, "text/plain;charset=utf-8")),
      string(XA_STRING),
      text(intern(d, "TEXT")),
      integer(XA_INTEGER),
      atom(XA_ATOM),
      clipboard_manager(intern(d, "CLIPBOARD_MANAGER")),
      save_targets(intern(d, "SAVE_TARGETS")),
      read_property(intern(d, "_VELNO_SELECTION_READ")),
      save_property(intern(d, "_VELNO_SELECTION_SAVE")),
      time_property(intern(d, "_VELNO_SERVER_TIME")) {}

std::optional<PropertyValue> read_property(Display* display, Window window, Atom property, bool remove) {
    PropertyValue value;
    long offset = 0;  // in 32-bit units, as the protocol counts
    for (;;) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, bytes_after = 0;
        unsigned char* data = nullptr;
        // Asking for everything at once; the loop only continues if the server cut it.
        const int status = XGetWindowProperty(display, window, property, offset, LONG_MAX / 4, False,
                                              AnyPropertyType, &type, &format, &count, &bytes_after, &data);
        if (status != Success) {
            if (data) XFree(data);
            return std::nullopt;
        }
        if (type == None) {
            if (data) XFree(data);
            return std::nullopt;
        }
        value.type = type;
        value.format = format;
        if (format == 8) {
            value.bytes.append(reinterpret_cast<const char*>(data), count);
            offset += static_cast<long>(count / 4);
        } else if (format == 32) {
            // Xlib hands 32-bit items over as longs.
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            value.items.insert(value.items.end(), items, items + count);
            offset += static_cast<long>(count);
        } else {
            offset += static_cast<long>(count / 2);
        }
        if (data) XFree(data);
        if (bytes_after == 0 || count == 0) break;
    }
    if (remove) XDeleteProperty(display, window, property);
    return value;
}

std::vector<std::string> atom_names(Display* display, const std::vector<Atom>& atoms) {
    std::vector<std::string> names;
    names.reserve(atoms.size());
    for (Atom each : atoms) names.push_back(atom_name(display, each));
    return names;
}

std::string atom_name(Display* display, Atom atom) {
    if (atom == None) return "";
    char* name = XGetAtomName(display, atom);
    if (!name) return "";
    std::string result(name);
    XFree(name);
    return result;
}

size_t max_property_chunk(Display* display) {
    long units = XExtendedMaxRequestSize(display);
    if (units == 0) units = XMaxRequestSize(display);
    // Room for the request's own header.
    const size_t bytes = static_cast<size_t>(units) * 4 - 100;
    return std::min(bytes, CHUNK_CAP);
}

Time server_time(Display* display, Window window, Atom property) {
    unsigned char nothing = 0;
    XChangeProperty(display, window, property, XA_STRING, 8, PropModeAppend, &nothing, 0);
    XEvent event;
    struct Wanted {
        Window window;
        Atom property;
    } wanted{window, property};
    XIfEvent(
        display, &event,
        [](Display*, XEvent* e, XPointer arg) -> Bool {
            const auto* w = reinterpret_cast<const Wanted*>(arg);
            return e->type == PropertyNotify && e->xproperty.window == w->window && e->xproperty.atom == w->property;
        },
        reinterpret_cast<XPointer>(&wanted));
    return event.xproperty.time;
}

}  // namespace velno::x11
