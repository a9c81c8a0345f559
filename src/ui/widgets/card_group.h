#pragma once
// A drawn card of rows that touch each other, a separator line above every row but
// the first: the grouped lists of the Home and Settings pages.

#include <QColor>
#include <QFrame>

#include "ui/widgets/rounded_card.h"

class QHBoxLayout;

namespace velno {

class CardGroup : public RoundedCard {
    Q_OBJECT
public:
    // Drawn on `outer_bg` in the palette's card colours.
    CardGroup(QWidget* parent, QColor outer_bg);

    struct Row {
        QFrame* frame;
        QHBoxLayout* columns;  // with the row's padding, nothing in it yet
    };
    // A new row at the bottom.
    Row add_row();
    // A new row with `label` at the left and `control` at the right.
    QFrame* add_labelled_row(const QString& label, QWidget* control);

    int row_count() const { return rows_; }

private:
    int rows_ = 0;
};

}  // namespace velno
