#pragma once
// A borderless plain-text box on a card: wraps at word boundaries, is as tall as a
// given number of lines of its font and at least as wide as a given number of
// characters, and is painted in the card's colours.

#include <QPlainTextEdit>

namespace velno {

class TextBox : public QPlainTextEdit {
    Q_OBJECT
public:
    TextBox(int lines, int chars, QWidget* parent);

    QSize sizeHint() const override;

    static constexpr int PADDING = 8;

private:
    int lines_;
    int chars_;
};

}  // namespace velno
