#include "ui/message_box.h"

#include <QAbstractButton>

#include "store/i18n.h"
#include "ui/styled_label.h"

namespace velno {

void translate_buttons(QMessageBox* box) {
    const std::pair<QMessageBox::StandardButton, const char*> texts[]{
        {QMessageBox::Ok, translatable("OK")}, {QMessageBox::Yes, translatable("Yes")}, {QMessageBox::No, translatable("No")}};
    for (const auto& [which, text] : texts)
        if (QAbstractButton* button = box->button(which)) button->setText(qs(t(text)));
}

namespace {

QMessageBox* make_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                      QMessageBox::StandardButtons buttons) {
    auto* box = new QMessageBox(icon, title, text, buttons, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    translate_buttons(box);
    return box;
}

}  // namespace

QMessageBox* ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                        std::function<void(bool yes)> on_answer, DefaultAnswer default_answer) {
    QMessageBox* box = make_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(default_answer == DefaultAnswer::Yes ? QMessageBox::Yes : QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    QObject::connect(box, &QMessageBox::finished, box, [box, on_answer = std::move(on_answer)] {
        if (on_answer) on_answer(box->clickedButton() == box->button(QMessageBox::Yes));
    });
    box->open();
    return box;
}

QMessageBox* show_message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox* box = make_box(parent, icon, title, text, QMessageBox::Ok);
    box->open();
    return box;
}

}  // namespace velno
