#pragma once
// Gives a drawn control the role, name, state and default action a screen reader
// needs. A plain QWidget reports itself as a nameless "client" area, which tells a
// screen-reader user nothing about a button that is only painted.

#include <functional>

#include <QAccessible>
#include <QString>

class QWidget;

namespace velno {

struct AccessibleSpec {
    QAccessible::Role role = QAccessible::Client;
    // The name when the owner set no accessibleName(). Absent: the widget's label
    // texts (its own when it is a label, else its labels'), joined by ", ".
    std::function<QString()> name{};
    // The current value (a dropdown's choice), or absent.
    std::function<QString()> value{};
    // Adds the control's own states (checked, expanded, unavailable) to the widget's.
    std::function<void(QAccessible::State&)> adjust_state{};
    // The default action (press, toggle, open); absent: none.
    std::function<void()> press{};
};

// Call once per widget, before anything asks for its accessible interface (in the
// widget's constructor).
void describe_for_accessibility(QWidget* widget, AccessibleSpec spec);

// The visible label texts inside `widget`, joined by ", ": what a row of labels says.
QString label_texts(const QWidget* widget);

}  // namespace velno
