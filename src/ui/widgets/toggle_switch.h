#pragma once
// An on/off switch bound to a shared boolean. Tab reaches it and Space or Enter flips
// it; its owner gives it the accessible name of the setting it stands for.

#include <functional>
#include <memory>

#include <QColor>
#include <QWidget>

#include "ui/widgets/bool_variable.h"

namespace velno {

struct ToggleSwitchOptions {
    std::function<void()> command{};
    QColor on_color{"#2563eb"};
    QColor off_color{"#d1d5db"};
    QColor knob_color{"#ffffff"};
    int width = 40;
    int height = 20;
    // Invalid (the default): white.
    QColor bg{};
};

class ToggleSwitch : public QWidget {
    Q_OBJECT
public:
    ToggleSwitch(QWidget* parent, std::shared_ptr<BoolVariable> variable, ToggleSwitchOptions options = {});

    const std::shared_ptr<BoolVariable>& variable() const { return variable_; }

    void set_colors(QColor on_color, QColor off_color, QColor knob_color = QColor("#ffffff"));
    void set_background(QColor color);

    const QColor& on_color() const { return on_; }
    const QColor& off_color() const { return off_; }
    const QColor& knob_color() const { return knob_; }
    const QColor& background() const { return bg_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Flips the variable, then runs the command.
    void flip();

    std::shared_ptr<BoolVariable> variable_;
    std::function<void()> command_;
    QColor on_;
    QColor off_;
    QColor knob_;
    QColor bg_;
    int w_;
    int h_;
};

}  // namespace velno
