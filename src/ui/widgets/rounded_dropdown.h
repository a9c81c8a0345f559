#pragma once
// A read-only choice box drawn like the other rounded widgets: closed, a rounded field
// with the current value and a chevron; open, a borderless list whose rows light up
// under the pointer. The toolkit's own combobox pops up a native list that can be
// neither rounded nor hover-highlighted.
//
// Keyboard: Tab reaches it; Space, Enter, Alt+Down, F4 or an arrow key opens the list
// with the current value marked; the arrows move, Enter or Space picks, Escape closes.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QFont>
#include <QStringList>
#include <QWidget>

#include "ui/widgets/text_variable.h"

namespace velno {

class DropdownPopup;

struct RoundedDropdownOptions {
    // Absent: the dropdown makes its own, holding the empty text.
    std::shared_ptr<TextVariable> textvariable{};
    int width = 140;
    int height = 30;
    int radius = 8;
    QColor bg{"#f9fafb"};
    QColor fg{"#111827"};
    QColor border{"#e5e7eb"};
    // Absent: the border colour.
    std::optional<QColor> hover_bg{};
    // Absent: FONT_FAMILY at 10 points (12 on macOS).
    std::optional<QFont> font{};
};

// The colours the field and its list paint with.
struct DropdownColors {
    QColor bg;
    QColor fg;
    QColor border;
    QColor hover_bg;
};

class RoundedDropdown : public QWidget {
    Q_OBJECT
public:
    RoundedDropdown(QWidget* parent, QStringList values, QColor outer_bg, RoundedDropdownOptions options = {});
    ~RoundedDropdown() override;

    // Runs after every pick, in registration order, also when the value picked is the
    // one already shown.
    void bind_select(std::function<void()> callback);
    // An open list keeps its rows until it is opened again.
    void set_values(QStringList values);
    // `hover_bg` absent: the border colour.
    void set_colors(QColor outer_bg, QColor bg, QColor fg, QColor border, std::optional<QColor> hover_bg = std::nullopt);

    const QStringList& values() const { return values_; }
    const std::shared_ptr<TextVariable>& textvariable() const { return variable_; }
    QString value() const { return variable_->get(); }
    const DropdownColors& colors() const { return colors_; }
    bool hovering() const { return hovering_; }

    // The open list, or null while closed.
    DropdownPopup* popup() const;
    // `from_keyboard`: the row of the current value starts marked, so Enter keeps it.
    void open_popup(bool from_keyboard);
    void close_popup();
    // Writes the value, closes the list and runs the select callbacks.
    void pick(const QString& value);

    // The chevron's centre is this far from the right edge.
    static constexpr int CHEVRON_INSET = 16;
    // The value is centred this far left of the middle, clear of the chevron.
    static constexpr int TEXT_SHIFT = 8;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void toggle_from_keyboard();
    void forget_popup();

    QStringList values_;
    std::shared_ptr<TextVariable> variable_;
    QColor outer_bg_;
    DropdownColors colors_;
    QFont font_;
    int radius_;
    std::vector<std::function<void()>> callbacks_;
    struct LaterDeleter {
        void operator()(QObject* object) const;
    };
    std::unique_ptr<DropdownPopup, LaterDeleter> popup_;
    bool hovering_ = false;
};

}  // namespace velno
