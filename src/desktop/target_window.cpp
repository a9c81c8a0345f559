#include "desktop/target_window.h"

#include "platform/services.h"
#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.platform");

}  // namespace

TargetWindow focused_target_window(const json& terminal_table) {
    TargetWindow target;
    try {
        ForegroundWindow& windows = *platform_services()->foreground_window;
        target.handle = windows.current();
        if (target.handle) target.kind = window_kind(windows.class_names(target.handle), terminal_table);
    } catch (...) {
        logger.exception("Failed to find the focused window");
        return {};
    }
    return target;
}

bool still_focused(const TargetWindow& target) {
    if (!target.handle) return true;
    try {
        return platform_services()->foreground_window->current() == target.handle;
    } catch (...) {
        logger.exception("Failed to find the focused window");
        return false;
    }
}

}  // namespace velno
