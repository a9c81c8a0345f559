#pragma once
// One key-down or key-up sent through SendInput, as if typed on the keyboard.

#include <cstdint>

namespace velno {

// Sends the key with virtual-key code `vk`, with the scan code the focused window's
// keyboard layout gives it (programs that read scan codes see the key they expect)
// and the extended-key flag for the keys that carry it. False when the system
// refused the event, for instance because input is blocked by a higher-integrity
// window.
bool send_key(std::uint16_t vk, bool key_up);

}  // namespace velno
