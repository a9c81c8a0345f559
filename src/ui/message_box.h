#pragma once
// Message boxes with one OK button, all texts in the interface language. Qt's own
// button text would stay English: the program loads no Qt translations.

#include <string>

#include <QMessageBox>

namespace velno {

// A box over `parent` that deletes itself when closed; not shown yet. `title` and
// `text` are shown as given (already translated).
QMessageBox* new_message_box(QMessageBox::Icon icon, const std::string& title, const std::string& text,
                             QWidget* parent);

}  // namespace velno
