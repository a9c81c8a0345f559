/*
 * Sets up a dialog in two steps: its frame before the content exists, then its size, modality and
 * display once the content can be measured.
 */
#include "ui/first_run/first_run_window.h"

#include <QDialog>

#include "ui/modal_placement.h"
#include "ui/theme.h"

namespace velno {

void prepare_first_run_window(QDialog* window, const char* name, const QString& title) {
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QLatin1String(name));
    window->setWindowTitle(title);
    // CustomizeWindowHint drops the default title bar buttons, so only the hints named here
    // remain.
    window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setAutoFillBackground(true);
}

void show_first_run_window(QDialog* window, QWidget* parent, int min_width, int min_height) {
    place_centred_over(window, parent, min_width, min_height);
    // Reads the size that the placement just gave, so it must follow it.
    window->setFixedSize(window->size());
    // Takes every input of the application until it closes; the main window stays
    // behind it.
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    apply_titlebar_theme(window, true);
    window->raise();
    window->activateWindow();
}

}  // namespace velno
