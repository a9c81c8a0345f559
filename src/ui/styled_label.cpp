#include "ui/styled_label.h"

#include <QLabel>

#include "ui/theme.h"

namespace velno {

QLabel* styled_label(const QString& text, const char* style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    set_named_style(label, style);
    return label;
}

}  // namespace velno
