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
    // `row` at the bottom, as it is.
    void add_row_widget(QWidget* row);
    // A new row with `label` at the left and `control` at the right.
    QFrame* add_labelled_row(const QString& label, QWidget* control);

    int row_count() const { return rows_; }

private:
    int rows_ = 0;
};

// A section of `page`, whose layout is a vertical box: `label` in the section style,
// the group 6 px below it, and 20 px after the group when `space_below`.
CardGroup* add_card_section(QWidget* page, const QString& label, bool space_below = true);

}  // namespace velno
