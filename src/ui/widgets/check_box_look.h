#pragma once
// The tick box of a check button in the palette. The toolkit's own box takes its
// outline from a shade of the window colour, which on the dark background all but
// disappears; this one is drawn from the palette so it reads in every state.

class QCheckBox;

namespace velno {

// Unticked: a `card_bg` box outlined in `muted`. Ticked: an `accent` box with an
// `accent_fg` tick. A disabled box is drawn dimmed, ticked or not.
void apply_check_box_look(QCheckBox* box);

}  // namespace velno
