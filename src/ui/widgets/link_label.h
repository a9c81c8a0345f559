#pragma once
// A label in the `Link` style with a hand cursor that runs a command when clicked, or
// when Space or Enter is pressed on it after Tab reached it.

#include <functional>

#include <QLabel>

namespace velno {

class LinkLabel : public QLabel {
    Q_OBJECT
public:
    // `style_name` is a named label style of the theme ("Link", "SidebarLink").
    LinkLabel(const QString& text, std::function<void()> on_click, QWidget* parent = nullptr,
              const char* style_name = "Link");

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void click();

    std::function<void()> on_click_;
};

}  // namespace velno
