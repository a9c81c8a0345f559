#include "ui/message_box.h"

#include <QPushButton>

#include "store/i18n.h"

namespace velno {

QMessageBox* new_message_box(QMessageBox::Icon icon, const std::string& title, const std::string& text,
                             QWidget* parent) {
    auto* box = new QMessageBox(icon, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok,
                                parent);
    box->button(QMessageBox::Ok)->setText(QString::fromStdString(t("OK")));
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

}  // namespace velno
