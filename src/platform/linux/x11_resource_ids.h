#pragma once
// Which program made a window. The X server gives every connection a range of
// resource ids of its own (a base, and a mask for the ids below it), so two windows
// whose ids agree above the mask were made on the same connection: the hidden
// window a program owns a selection with, and the window it has the focus in.

#include <X11/Xlib.h>

namespace velno {

bool made_on_same_connection(Display* display, XID a, XID b);

}  // namespace velno
