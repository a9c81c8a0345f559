#pragma once
// Widgets side by side at their preferred sizes, left-aligned and `spacing` apart,
// going on in a new line below when the next one would not fit the width. A row of
// buttons thus keeps one line where there is room, and never has a button cut off
// where a translation made the labels longer than the window is wide.

#include <QLayout>
#include <QList>

namespace velno {

class WrappingRowLayout : public QLayout {
public:
    // `spacing`: between neighbours and between lines.
    WrappingRowLayout(QWidget* parent, int spacing);
    ~WrappingRowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // One line holding everything.
    QSize sizeHint() const override;
    // As narrow as the widest item.
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the items out in `rect` (moving them only when `place`) and returns the
    // height they take, margins included.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items_;
};

}  // namespace velno
