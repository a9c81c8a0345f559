#pragma once
// The About box: the program's name and version, what it does, and the rights line.

#include <string>

class QMessageBox;
class QWidget;

namespace velno {

// Three paragraphs separated by one blank line; everything but the first is
// translated.
std::string about_text();

// Opens an information message box over `parent` and returns at once; the box
// deletes itself when closed.
QMessageBox* show_about_box(QWidget* parent);

}  // namespace velno
