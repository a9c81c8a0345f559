#pragma once
// Message boxes opened without blocking the event loop, with their buttons in the
// interface language (Qt's own button texts would stay English).

#include <functional>

#include <QMessageBox>
#include <QString>

namespace velno {

// Gives the box's OK, Yes and No buttons their texts in the interface language.
void translate_buttons(QMessageBox* box);
enum class DefaultAnswer { Yes, No };

// A yes/no question modal to `parent`'s window; `on_answer` runs once with the
// answer, Escape and closing the box counting as No. Enter gives `default_answer`
// (No for a question whose Yes destroys something). Deletes itself when closed.
QMessageBox* ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                        std::function<void(bool yes)> on_answer, DefaultAnswer default_answer = DefaultAnswer::Yes);
// A message with one OK button, modal to `parent`'s window. Deletes itself when closed.
QMessageBox* show_message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);

}  // namespace velno
