/*
 * Sets up a frameless, wrapping plain-text editor coloured from the theme, and works out its
 * preferred size from the font's metrics and the line and character counts given at construction.
 */
#include "ui/widgets/text_box.h"

#include <QFontMetrics>
#include <QScrollBar>

#include "ui/theme.h"

namespace velno {

TextBox::TextBox(int lines, int chars, QWidget* parent) : QPlainTextEdit(parent), lines_(lines), chars_(chars) {
    setViewportMargins(PADDING, PADDING, PADDING, PADDING);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The caret takes the text colour from the palette, which the sheet sets too.
    setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; border: none; "
                                 "font-family: \"%3\"; font-size: %4pt; }")
                      .arg(palette_color("card_bg").name(), palette_color("fg").name(), FONT_FAMILY())
                      .arg(_pt(10, 14)));
}

QSize TextBox::sizeHint() const {
    const QFontMetrics metrics(font());
    // The scroll bar's width is counted even while the bar is hidden, so its appearance does not
    // eat into the width reserved for the characters.
    const int bar = verticalScrollBar()->sizeHint().width();
    return {chars_ * metrics.horizontalAdvance(QLatin1Char('0')) + 2 * PADDING + bar,
            lines_ * metrics.lineSpacing() + 2 * PADDING};
}

}  // namespace velno
