#include "ui/about_box.h"

#include <QMessageBox>

#include "store/app_info.h"
#include "store/i18n.h"

namespace velno {

std::string about_text() {
    return std::string("Velno v") + APP_VERSION + "\n\n" +
           t("AI-powered text proofreading\nwith global hotkey support.") + "\n\n" +
           t("Copyright \u00a9 2026 the Velno developers. All rights reserved.");
}

void show_about_box(QWidget* parent) {
    QMessageBox::information(parent, QString::fromStdString(t("About")), QString::fromStdString(about_text()));
}

}  // namespace velno
