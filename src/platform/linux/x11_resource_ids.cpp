#include "platform/linux/x11_resource_ids.h"

// Xlib keeps the mask from the connection set-up in its private Display record and
// publishes no accessor for it. Its private header defines min and max as macros,
// so nothing else is included here.
#include <X11/Xlibint.h>

namespace velno {

bool made_on_same_connection(Display* display, XID a, XID b) {
    const XID mask = display->resource_mask;
    return (a & ~mask) == (b & ~mask);
}

}  // namespace velno
