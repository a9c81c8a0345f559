#pragma once
// The About box: the program's name and version, what it does, and the rights line.

#include <string>

class QWidget;

namespace velno {

// Three paragraphs separated by one blank line; everything but the first is
// translated.
std::string about_text();

// An information message box over `parent`; returns when the user closes it.
void show_about_box(QWidget* parent);

}  // namespace velno
