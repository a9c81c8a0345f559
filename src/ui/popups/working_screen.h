#pragma once
// The screen the user works on, for the windows Velno shows over another program:
// the one holding the mouse cursor, else the primary one.

class QScreen;

namespace velno {

QScreen* working_screen();

}  // namespace velno
