#include "platform/linux/x11_resource_ids.h"

#include <X11/Xlib-xcb.h>

namespace velno {

bool made_on_same_connection(Display* display, XID a, XID b) {
    // The mask comes with the connection's set-up, the same for every client.
    const XID mask = xcb_get_setup(XGetXCBConnection(display))->resource_id_mask;
    return (a & ~mask) == (b & ~mask);
}

}  // namespace velno
