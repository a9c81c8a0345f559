#include "ui/widgets/keyboard_activation.h"

#include <QKeyEvent>
#include <QWidget>

#include "ui/widgets/focus_ring.h"

namespace velno {
namespace {

class KeyboardActivation : public QObject {
public:
    KeyboardActivation(QWidget* widget, KeyboardActivationSpec spec) : QObject(widget), spec_(std::move(spec)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        if (!is_activation_key(*static_cast<QKeyEvent*>(event))) return false;
        event->accept();
        if (spec_.enabled && !spec_.enabled()) return true;
        // The action may destroy the widget (and this filter with it).
        const auto activate = spec_.activate;
        if (activate) activate();
        return true;
    }

private:
    KeyboardActivationSpec spec_;
};

}  // namespace

bool is_activation_key(const QKeyEvent& event) {
    if (event.isAutoRepeat()) return false;
    if ((event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    return event.key() == Qt::Key_Space || event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
}

void set_tab_reachable(QWidget* widget, bool reachable) {
    // Tab only: a mouse click keeps the focus where the user was typing.
    widget->setFocusPolicy(reachable ? Qt::TabFocus : Qt::NoFocus);
    if (!reachable && widget->hasFocus()) widget->clearFocus();
}

void make_keyboard_activatable(QWidget* widget, KeyboardActivationSpec spec) {
    set_tab_reachable(widget, !spec.enabled || spec.enabled());
    attach_focus_ring(widget, spec.ring_radius);
    // Owned by the widget as its child.
    new KeyboardActivation(widget, std::move(spec));
}

}  // namespace velno
