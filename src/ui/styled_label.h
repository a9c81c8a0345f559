#pragma once
// The few lines every window builds its texts with.

#include <string>

#include <QString>

class QLabel;
class QWidget;

namespace velno {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// A label in one of the theme's named styles ("Title", "Muted", "CardRowBody", ...).
QLabel* styled_label(const QString& text, const char* style, QWidget* parent);

}  // namespace velno
