#include "ui/popups/floating_window.h"

#include <QPalette>

#include "ui/theme.h"

namespace velno {

QColor make_floating(QWidget* window) {
    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    window->setAttribute(Qt::WA_QuitOnClose, false);
    window->setAttribute(Qt::WA_DeleteOnClose, true);
    window->setFocusPolicy(Qt::NoFocus);
    apply_theme(window, resolve_appearance());
    const QColor outer = palette_color("bg");
    window->setAutoFillBackground(true);
    QPalette window_palette = window->palette();
    window_palette.setColor(QPalette::Window, outer);
    window->setPalette(window_palette);
    return outer;
}

}  // namespace velno
