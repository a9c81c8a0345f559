#include "desktop/hotkeys/probe.h"

#include <exception>

#include "desktop/macos_aids.h"
#include "support/logger.h"
#include "support/os.h"

namespace velno {
namespace {
const Logger logger("velno.hotkey");
}  // namespace

void run_hotkey_permission_probe(const HotkeyPermissionChecks& checks, std::ostream& out, std::ostream& err) {
    if (current_os() != Os::MacOS) return;
    try {
        const bool trusted = checks.check_accessibility(false);
        out << "[velno.hotkey] AXIsProcessTrusted() = " << (trusted ? "True" : "False")
            << " -- this is the Accessibility permission, needed for capturing the selected text (separate from "
               "Input Monitoring, needed for receiving the hotkey itself)."
            << std::endl;
    } catch (...) {
        logger.exception("Failed to warm up HIServices.AXIsProcessTrusted");
    }
    try {
        if (checks.check_input_monitoring())
            out << "[velno.hotkey] CGEventTapCreate succeeded -- Input Monitoring is granted." << std::endl;
        else
            out << "[velno.hotkey] CGEventTapCreate returned None -- global hotkeys will not receive any key events. "
                   "Grant this app Input Monitoring permission in System Settings > Privacy & Security > Input "
                   "Monitoring (this is separate from Accessibility)."
                << std::endl;
    } catch (...) {
        out << "[velno.hotkey] Failed to probe CGEventTapCreate for Input Monitoring status" << std::endl;
        err << describe_exception(std::current_exception()) << std::endl;
    }
}

void run_hotkey_permission_probe() {
    run_hotkey_permission_probe({check_accessibility, check_input_monitoring});
}

}  // namespace velno
