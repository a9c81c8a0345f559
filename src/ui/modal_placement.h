#pragma once
// Where a small modal window of the main window goes: centred on it, at least as
// wide (and high) as the window's own minimum, never above or left of the screen's
// origin.

class QWidget;

namespace velno {

// Sizes `window` to its requested size, widened to `min_width` and heightened to
// `min_height`, and moves it to the middle of `parent`'s top-level window. Without a
// parent the window is only sized.
void place_centred_over(QWidget* window, QWidget* parent, int min_width, int min_height = 0);

}  // namespace velno
