#pragma once
// The main window's fixed-width left column: the brand header, one navigation item
// per page, and a footer with the provider's status, its name, Donate and About.

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPixmap>

namespace velno {

class LinkLabel;
class Sidebar;

struct NavItem {
    const char* page_id;
    const char* icon;   // file name stem in the nav_icons asset folder
    const char* label;  // English; shown through t()
};

// The sidebar's entries, top to bottom.
extern const std::array<NavItem, 5> NAV_ITEMS;

inline constexpr int SIDEBAR_WIDTH = 200;

// One navigation entry: a label in the SidebarItem look with its icon painted to the
// left of the text. Navigates only on a press and release that both happen on it, or
// on Space or Enter once Tab reached it.
class SidebarItem : public QLabel {
    Q_OBJECT
public:
    SidebarItem(Sidebar* sidebar, std::string page_id, const QString& text, QPixmap icon, QWidget* parent);

    const std::string& page_id() const { return page_id_; }
    bool hovered() const { return hovered_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Sidebar* sidebar_;
    std::string page_id_;
    QPixmap icon_;
    bool hovered_ = false;
};

// The 10 x 10 px provider status dot.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(QWidget* parent);
    void set_color(const QColor& color);
    const QColor& color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

class Sidebar : public QFrame {
    Q_OBJECT
public:
    using NavigateCallback = std::function<void(const std::string& page_id)>;

    Sidebar(QWidget* parent, NavigateCallback on_navigate, std::function<void()> on_about, int width = SIDEBAR_WIDTH);

    // Called with an item's page when the pointer enters the item or the keyboard
    // focus reaches it, before any click: the page can get ready to be shown.
    void set_approach_handler(NavigateCallback on_approach) { on_approach_ = std::move(on_approach); }
    // Gives `page_id`'s item the active look and every other item the normal one.
    void set_active(const std::string& page_id);
    void refresh_status(const std::string& text, bool ready, const std::string& provider_name);

    const std::string& active_page() const { return active_; }
    // The item of `page_id`, or null.
    SidebarItem* item(const std::string& page_id) const;
    StatusDot* status_dot() const { return dot_; }
    QLabel* status_label() const { return status_label_; }
    QLabel* provider_label() const { return provider_label_; }
    LinkLabel* donate_link() const { return donate_; }
    LinkLabel* about_link() const { return about_; }

private:
    friend class SidebarItem;
    void item_pressed(const std::string& page_id);
    // `inside`: the pointer was within the item's bounds at release.
    void item_released(const std::string& page_id, bool inside);
    void activate(const std::string& page_id);

    void build_header();
    void build_navigation();
    void build_footer();

    void item_approached(const std::string& page_id) const;

    NavigateCallback on_navigate_;
    NavigateCallback on_approach_;
    std::function<void()> on_about_;
    std::string active_ = "home";
    std::map<std::string, SidebarItem*> items_;
    std::optional<std::string> pending_press_;
    StatusDot* dot_ = nullptr;
    QLabel* status_label_ = nullptr;
    QLabel* provider_label_ = nullptr;
    LinkLabel* donate_ = nullptr;
    LinkLabel* about_ = nullptr;
};

}  // namespace velno
