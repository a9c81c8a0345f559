#pragma once
// The macOS start-up probe of the two permissions global hotkeys depend on. Its
// results go to standard output, not to the log, so that a user starting the program
// from a terminal sees at once why hotkeys stay silent.

#include <functional>
#include <iostream>
#include <ostream>

namespace velno {

struct HotkeyPermissionChecks {
    // Whether the program is trusted for Accessibility (`prompt`: show the system's
    // consent dialog).
    std::function<bool(bool prompt)> check_accessibility;
    // Whether the program may observe key events (Input Monitoring).
    std::function<bool()> check_input_monitoring;
};

// Runs once at program start, before any hotkey listener is made. Does nothing unless
// current_os() is macOS.
void run_hotkey_permission_probe(const HotkeyPermissionChecks& checks, std::ostream& out = std::cout,
                                 std::ostream& err = std::cerr);
// The same with the system's own checks (`check_accessibility`, `check_input_monitoring`).
void run_hotkey_permission_probe();

}  // namespace velno
