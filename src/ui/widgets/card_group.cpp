#include "ui/widgets/card_group.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/styled_label.h"
#include "ui/theme.h"

namespace velno {
namespace {

// Far enough inside the card's 10 px corners that the square rows never cover its
// rounded outline.
constexpr int CARD_INSET = 3;

}  // namespace

CardGroup::CardGroup(QWidget* parent, QColor outer_bg)
    : RoundedCard(parent, std::move(outer_bg), palette_color("card_bg"), palette_color("border"),
                  {.content_padding_x = 0, .content_padding_y = 0, .content_margin = CARD_INSET}) {}

void CardGroup::add_row_widget(QWidget* row) {
    if (rows_ > 0) {
        auto* separator = new QFrame(content());
        separator->setFrameShape(QFrame::HLine);
        set_named_style(separator, "CardSeparator");
        content_layout()->addWidget(separator);
    }
    row->setParent(content());
    content_layout()->addWidget(row);
    ++rows_;
}

CardGroup::Row CardGroup::add_row() {
    auto* row = new QFrame(content());
    set_named_style(row, "CardRow");
    auto* columns = new QHBoxLayout(row);
    columns->setContentsMargins(10, 8, 10, 8);
    columns->setSpacing(0);
    add_row_widget(row);
    return {row, columns};
}

QFrame* CardGroup::add_labelled_row(const QString& label, QWidget* control) {
    const Row row = add_row();
    auto* text = styled_label(label, "CardRowBody", row.frame);
    text->setWordWrap(true);
    row.columns->addWidget(text, 1, Qt::AlignVCenter);
    row.columns->addSpacing(12);
    control->setParent(row.frame);
    row.columns->addWidget(control, 0, Qt::AlignVCenter);
    return row.frame;
}

CardGroup* add_card_section(QWidget* page, const QString& label, bool space_below) {
    auto* layout = static_cast<QVBoxLayout*>(page->layout());
    layout->addWidget(styled_label(label, "SectionLabel", page));
    layout->addSpacing(6);
    auto* group = new CardGroup(page, palette_color("bg"));
    layout->addWidget(group);
    if (space_below) layout->addSpacing(20);
    return group;
}

}  // namespace velno
