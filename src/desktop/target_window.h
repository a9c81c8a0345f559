#pragma once
// The window an action or a dictation works in, noted when it begins, so that text is
// never typed into a window the user moved to meanwhile.

#include "desktop/terminal_windows.h"
#include "platform/foreground_window.h"

namespace velno {

struct TargetWindow {
    ForegroundWindow::Handle handle = 0;  // 0: the system cannot tell which window it is
    WindowKind kind = WindowKind::Ordinary;
};

// The window that has the keyboard focus now, with its kind by the built-in terminal
// table and the user's `terminal_table` (the setting terminal_windows). Never fails:
// an unknown window is an ordinary one with handle 0.
TargetWindow focused_target_window(const json& terminal_table);

// Whether `target` still has the keyboard focus. True when it was never known (the
// system cannot tell windows apart), so such a system keeps typing as before.
bool still_focused(const TargetWindow& target);

}  // namespace velno
