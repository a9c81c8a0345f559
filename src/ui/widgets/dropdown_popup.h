#pragma once
// The open list of a RoundedDropdown: a borderless pop-up window exactly as wide as
// the field, one row per value, a 1-pixel frame in the border colour. It closes on a
// click outside it, on Escape or Tab, and when its window loses the focus.

#include <functional>
#include <vector>

#include <QStringList>
#include <QWidget>

#include "ui/widgets/rounded_dropdown.h"

namespace velno {

class DropdownRow;

class DropdownPopup : public QWidget {
    Q_OBJECT
public:
    // `field` is the dropdown that opened it; `on_pick` gets the value of a picked row.
    DropdownPopup(QWidget* field, const QStringList& values, const DropdownColors& colors, const QFont& font,
                  std::function<void(const QString&)> on_pick);

    int row_count() const { return static_cast<int>(rows_.size()); }
    DropdownRow* row(int index) const { return rows_.at(static_cast<std::size_t>(index)); }
    // The row the pointer or the arrow keys are on (lit in the hover colour), or -1.
    int current() const { return current_; }
    void set_current(int index);
    void pick_row(int index);

    // Padding of a row's text: 10 pixels left and right, 7 above and below.
    static constexpr int ROW_PADX = 10;
    static constexpr int _ROW_PADY = 7;

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int row_starting_with(const QString& text) const;

    QWidget* field_;
    DropdownColors colors_;
    std::function<void(const QString&)> on_pick_;
    std::vector<DropdownRow*> rows_;  // owned by this window as its children
    int current_ = -1;
};

// One value of the open list.
class DropdownRow : public QWidget {
    Q_OBJECT
public:
    DropdownRow(DropdownPopup* popup, QString value, const DropdownColors& colors, const QFont& font, int index);

    const QString& value() const { return value_; }
    bool lit() const { return lit_; }
    void set_lit(bool lit);
    QColor current_fill() const { return lit_ ? colors_.hover_bg : colors_.bg; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    DropdownPopup* popup_;
    QString value_;
    DropdownColors colors_;
    int index_;
    bool lit_ = false;
};

}  // namespace velno
