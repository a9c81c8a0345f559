#pragma once
// What the three first-run windows share: each is a dialog of the main window, kept
// in front of it, not resizable, centred on it and modal.

#include <QString>

class QDialog;
class QWidget;

namespace velno {

// A first-run window's frame before its content is built: a plain title bar with a
// close button showing `title`, gone when closed; `name` tells it apart in tests.
void prepare_first_run_window(QDialog* window, const char* name, const QString& title);
// Sizes `window` (at least `min_width` × `min_height`), fixes that size, centres it
// on `parent`, makes it modal for the whole application and shows it with the focus.
void show_first_run_window(QDialog* window, QWidget* parent, int min_width, int min_height = 0);

}  // namespace velno
