#include "ui/sidebar.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "store/app_info.h"
#include "store/i18n.h"
#include "ui/browser.h"
#include "ui/asset_pixmap.h"
#include "ui/styled_label.h"
#include "ui/theme.h"
#include "ui/widgets/accessible_control.h"
#include "ui/widgets/keyboard_activation.h"
#include "ui/widgets/link_label.h"

namespace velno {
namespace {

constexpr int ITEM_PAD_X = 14;
constexpr int ITEM_PAD_Y = 12;
constexpr int ITEM_ICON_GAP = 8;
constexpr int DOT_SIZE = 10;

}  // namespace

const std::array<NavItem, 5> NAV_ITEMS{{
    {"home", "home", translatable("Home")},
    {"playground", "playground", translatable("Playground")},
    {"models", "models", translatable("Models")},
    {"settings", "settings", translatable("Settings")},
    {"history", "history", translatable("History")},
}};

SidebarItem::SidebarItem(Sidebar* sidebar, std::string page_id, const QString& text, QPixmap icon, QWidget* parent)
    : QLabel(text, parent), sidebar_(sidebar), page_id_(std::move(page_id)), icon_(std::move(icon)) {
    set_named_style(this, "SidebarItem");
    const int icon_room = icon_.isNull() ? 0 : nav_icon_size() + ITEM_ICON_GAP;
    setContentsMargins(ITEM_PAD_X + icon_room, ITEM_PAD_Y, ITEM_PAD_X, ITEM_PAD_Y);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextInteractionFlags(Qt::NoTextInteraction);
    make_keyboard_activatable(this, {.activate = [this] { sidebar_->activate(page_id_); }, .ring_radius = 4});
    describe_for_accessibility(this, {.role = QAccessible::PageTab,
                                      .adjust_state =
                                          [this](QAccessible::State& state) {
                                              state.selectable = true;
                                              state.selected = sidebar_->active_page() == page_id_;
                                          },
                                      .press = [this] { sidebar_->activate(page_id_); }});
}

void SidebarItem::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (icon_.isNull()) return;
    QPainter painter(this);
    const int side = nav_icon_size();
    painter.drawPixmap(QRect(ITEM_PAD_X, (height() - side) / 2, side, side), icon_);
}

void SidebarItem::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    hovered_ = true;
    set_hover_active(this, true);
    sidebar_->item_approached(page_id_);
}

void SidebarItem::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    sidebar_->item_approached(page_id_);
}

void SidebarItem::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    hovered_ = false;
    set_hover_active(this, false);
}

void SidebarItem::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QLabel::mousePressEvent(event);
    event->accept();
    sidebar_->item_pressed(page_id_);
}

void SidebarItem::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QLabel::mouseReleaseEvent(event);
    event->accept();
    // Qt hands the release to the item that got the press, wherever the pointer is
    // now; a release over another item is a release outside this one.
    sidebar_->item_released(page_id_, rect().contains(event->position().toPoint()));
}

StatusDot::StatusDot(QWidget* parent) : QWidget(parent), color_(palette_color("warn")) {
    setFixedSize(DOT_SIZE, DOT_SIZE);
    setFocusPolicy(Qt::NoFocus);
}

void StatusDot::set_color(const QColor& color) {
    color_ = color;
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette_color("sidebar_bg"));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(QRectF(1, 1, 8, 8));
}

Sidebar::Sidebar(QWidget* parent, NavigateCallback on_navigate, std::function<void()> on_about, int width)
    : QFrame(parent), on_navigate_(std::move(on_navigate)), on_about_(std::move(on_about)) {
    set_named_style(this, "Sidebar");
    setFixedWidth(width);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    build_header();
    build_navigation();
    // Everything below the items is empty sidebar, so the footer sits at the bottom.
    layout->addStretch(1);
    build_footer();
    set_active(active_);
}

void Sidebar::build_header() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 16, 16, 8);
    row->setSpacing(0);
    const QPixmap brand = brand_glyph(_pt(18, 24), this);
    if (!brand.isNull()) {
        auto* icon = new QLabel(header);
        icon->setPixmap(brand);
        icon->setStyleSheet(QStringLiteral("background-color: %1;").arg(palette_color("sidebar_bg").name()));
        icon->setContentsMargins(0, 0, 6, 0);
        row->addWidget(icon, 0, Qt::AlignVCenter);
    }
    auto* title = new QLabel(QStringLiteral("Velno"), header);
    set_named_style(title, "SidebarTitle");
    row->addWidget(title, 0, Qt::AlignVCenter);
    row->addStretch(1);
    static_cast<QVBoxLayout*>(layout())->addWidget(header);
}

void Sidebar::build_navigation() {
    auto* nav = new QWidget(this);
    auto* column = new QVBoxLayout(nav);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(2);  // 1 px above and below each item
    for (const NavItem& entry : NAV_ITEMS) {
        auto* item = new SidebarItem(this, entry.page_id, qs(t(entry.label)), nav_icon(entry.icon, this), nav);
        column->addWidget(item);
        items_[entry.page_id] = item;
    }
    static_cast<QVBoxLayout*>(layout())->addWidget(nav);
}

void Sidebar::build_footer() {
    auto* footer = new QWidget(this);
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(16, 10, 16, 16);
    column->setSpacing(0);

    auto* status_row = new QHBoxLayout;
    status_row->setSpacing(6);
    dot_ = new StatusDot(footer);
    status_row->addWidget(dot_, 0, Qt::AlignVCenter);
    status_label_ = new QLabel(footer);
    set_named_style(status_label_, "SidebarStatus");
    status_label_->setWordWrap(true);
    status_row->addWidget(status_label_, 1, Qt::AlignVCenter);
    column->addLayout(status_row);

    column->addSpacing(4);
    provider_label_ = new QLabel(footer);
    set_named_style(provider_label_, "SidebarMuted");
    provider_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A long provider name ("Local - Standard (Recommended)") wraps rather than being
    // cut at the sidebar's edge.
    provider_label_->setWordWrap(true);
    column->addWidget(provider_label_);

    column->addSpacing(8);
    auto* links = new QHBoxLayout;
    links->setSpacing(12);
    donate_ = new LinkLabel(qs(t("Donate")), [] { open_in_browser(DONATE_URL); }, footer, "SidebarLink");
    about_ = new LinkLabel(qs(t("About")), [this] { if (on_about_) on_about_(); }, footer, "SidebarLink");
    links->addWidget(donate_);
    links->addWidget(about_);
    links->addStretch(1);
    column->addLayout(links);

    static_cast<QVBoxLayout*>(layout())->addWidget(footer);
}

void Sidebar::set_active(const std::string& page_id) {
    active_ = page_id;
    for (const auto& [id, item] : items_) {
        set_named_style(item, id == page_id ? "SidebarItemActive" : "SidebarItem");
        item->update();
    }
}

void Sidebar::refresh_status(const std::string& text, bool ready, const std::string& provider_name) {
    dot_->set_color(palette_color(ready ? "ok" : "warn"));
    status_label_->setText(qs(text));
    provider_label_->setText(qs(t_with("Provider: {name}", "name", provider_name)));
}

SidebarItem* Sidebar::item(const std::string& page_id) const {
    const auto found = items_.find(page_id);
    return found == items_.end() ? nullptr : found->second;
}

void Sidebar::item_pressed(const std::string& page_id) { pending_press_ = page_id; }

void Sidebar::item_released(const std::string& page_id, bool inside) {
    const bool same_item = pending_press_ == page_id;
    pending_press_.reset();
    if (same_item && inside) activate(page_id);
}

void Sidebar::item_approached(const std::string& page_id) const {
    if (on_approach_) on_approach_(page_id);
}

void Sidebar::activate(const std::string& page_id) {
    if (on_navigate_) on_navigate_(page_id);
}

}  // namespace velno
