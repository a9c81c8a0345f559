#pragma once
// A small window of ours that floats over another program's window while the user
// works there: the dictation indicator and the action notices.

#include <QColor>
#include <QWidget>

namespace velno {

// The flags such a window is made with: above everything, no frame, no focus, and
// placed by us rather than by the window manager.
inline constexpr Qt::WindowFlags FLOATING_WINDOW_FLAGS = Qt::Tool | Qt::FramelessWindowHint |
                                                         Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                                                         Qt::X11BypassWindowManagerHint;

// Makes `window` (made with FLOATING_WINDOW_FLAGS) show without activating anything,
// so the program the user works in keeps the keyboard focus; closing it neither quits
// Velno (whose main window may sit in the tray) nor leaves it behind. Themed and
// painted in the theme's window colour, which it returns (what a card's rounded
// corners blend into).
QColor make_floating(QWidget* window);

}  // namespace velno
