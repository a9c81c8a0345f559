#pragma once
// Keyboard use of a drawn control: Tab reaches it, Space or Enter activates it as a
// left click would, and a focus ring shows where the keyboard is.

#include <functional>

class QKeyEvent;
class QWidget;

namespace velno {

struct KeyboardActivationSpec {
    std::function<void()> activate;
    // Absent: always. A control that cannot act is also left out of the Tab order.
    std::function<bool()> enabled{};
    // The corner radius the focus ring follows.
    double ring_radius = 8;
};

void make_keyboard_activatable(QWidget* widget, KeyboardActivationSpec spec);

// Space, Return or the keypad's Enter, pressed without a modifier and not repeated.
bool is_activation_key(const QKeyEvent& event);

// Puts a control into the Tab order or takes it out, as it becomes able or unable to act.
void set_tab_reachable(QWidget* widget, bool reachable);

}  // namespace velno
