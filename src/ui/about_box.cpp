#include "ui/about_box.h"

#include "store/app_info.h"
#include "store/i18n.h"
#include "store/paths.h"
#include "ui/message_box.h"

namespace velno {

std::string about_text() {
    return std::string("Velno v") + APP_VERSION + "\n\n" +
           t("AI-powered text proofreading\nwith global hotkey support.") + "\n\n" +
           t("Copyright \u00a9 2026 the Velno developers. All rights reserved.") + "\n\n" +
           t_with("Log file: {path}", "path", log_file_path().string());
}

QMessageBox* show_about_box(QWidget* parent) {
    auto* box = new QMessageBox(QMessageBox::Information, QString::fromStdString(t("About")),
                                QString::fromStdString(about_text()), QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    translate_buttons(box);
    // Not exec(): a nested event loop inside a dispatched call would hold up every
    // other dispatched call (popups, tray choices) until the box is closed.
    box->show();
    box->raise();
    box->activateWindow();
    return box;
}

}  // namespace velno
