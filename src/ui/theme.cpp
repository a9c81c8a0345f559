#include "ui/theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include "platform/services.h"
#include "support/os.h"

namespace velno {
namespace {

QString hex(const char* name) { return DARK_PALETTE.at(name).name(); }

// One rule for a named label style.
QString label_rule(const char* style, const char* bg, const char* fg, int base, int mac, const char* extra = "") {
    return QStringLiteral("QLabel[velnoStyle=\"%1\"] { background-color: %2; color: %3; font-size: %4pt; %5 }\n")
        .arg(QLatin1String(style), hex(bg), hex(fg))
        .arg(_pt(base, mac))
        .arg(QLatin1String(extra));
}

QString frame_rule(const char* style, const char* bg) {
    return QStringLiteral("QFrame[velnoStyle=\"%1\"] { background-color: %2; border: none; }\n")
        .arg(QLatin1String(style), hex(bg));
}

}  // namespace

const Palette DARK_PALETTE{
    {"bg", QColor("#121212")},           {"fg", QColor("#e8e8e8")},
    {"card_bg", QColor("#1e1e1e")},      {"border", QColor("#252525")},
    {"accent", QColor("#3b82f6")},       {"accent_fg", QColor("#ffffff")},
    {"muted", QColor("#9a9a9a")},        {"ok", QColor("#22c55e")},
    {"ok_light", QColor("#4ade80")},     {"warn", QColor("#f59e0b")},
    {"danger", QColor("#ef4444")},       {"danger_light", QColor("#f87171")},
    {"sidebar_bg", QColor("#0a0a0a")},   {"sidebar_active_bg", QColor("#242424")},
    {"sidebar_hover_bg", QColor("#181818")},
};

QString FONT_FAMILY() {
    switch (current_os()) {
    case Os::Windows: return QStringLiteral("Segoe UI");
    case Os::MacOS: return QStringLiteral("Helvetica Neue");
    case Os::Linux: break;
    }
    return QStringLiteral("DejaVu Sans");
}

int _pt(int base, int mac) { return current_os() == Os::MacOS ? mac : base; }

QFont theme_font(int base, int mac) {
    QFont font(FONT_FAMILY());
    font.setPointSize(_pt(base, mac));
    return font;
}

Appearance resolve_appearance(const SettingsManager*) { return Appearance::Dark; }

const Palette& get_palette(Appearance) { return DARK_PALETTE; }

QColor palette_color(const std::string& name) { return DARK_PALETTE.at(name); }

QString theme_style_sheet() {
    QString s;
    // Default looks of the widget kinds.
    s += QStringLiteral("QWidget { font-family: \"%1\"; }\n").arg(FONT_FAMILY());
    s += QStringLiteral("QMainWindow, QDialog, QFrame { background-color: %1; }\n").arg(hex("bg"));
    s += QStringLiteral("QLabel { background-color: %1; color: %2; font-size: %3pt; }\n")
             .arg(hex("bg"), hex("fg"))
             .arg(_pt(10, 14));
    s += QStringLiteral("QCheckBox { background-color: %1; color: %2; }\n").arg(hex("bg"), hex("fg"));
    // A box that cannot be changed says so in its text too.
    s += QStringLiteral("QCheckBox:disabled { color: %1; }\n").arg(hex("muted"));
    s += QStringLiteral("QGroupBox { background-color: %1; color: %2; }\n").arg(hex("bg"), hex("fg"));
    s += QStringLiteral("QGroupBox::title { background-color: %1; color: %2; font-size: %3pt; font-weight: bold; }\n")
             .arg(hex("bg"), hex("muted"))
             .arg(_pt(9, 13));
    s += QStringLiteral("QLineEdit { background-color: %1; color: %2; font-size: %3pt; border: 1px solid %4; }\n")
             .arg(hex("card_bg"), hex("fg"))
             .arg(_pt(10, 14))
             .arg(hex("border"));
    s += QStringLiteral("QComboBox { background-color: %1; color: %2; font-size: %3pt; border: 1px solid %4; "
                        "selection-background-color: %1; selection-color: %2; }\n")
             .arg(hex("card_bg"), hex("fg"))
             .arg(_pt(10, 14))
             .arg(hex("border"));
    s += QStringLiteral("QComboBox:disabled { background-color: %1; color: %2; }\n").arg(hex("card_bg"), hex("muted"));
    s += QStringLiteral("QComboBox QAbstractItemView { background-color: %1; color: %2; font-size: %3pt; "
                        "selection-background-color: %4; selection-color: %5; }\n")
             .arg(hex("card_bg"), hex("fg"))
             .arg(_pt(10, 14))
             .arg(hex("accent"), hex("accent_fg"));

    // Named styles.
    s += label_rule("Body", "bg", "fg", 10, 14);
    s += label_rule("Muted", "bg", "muted", 9, 13);
    s += label_rule("Link", "bg", "accent", 8, 12, "text-decoration: underline;");
    s += label_rule("Title", "bg", "fg", 20, 28, "font-weight: bold;");
    s += label_rule("EntryTitle", "bg", "fg", 8, 12, "font-weight: bold;");
    s += label_rule("SectionLabel", "bg", "muted", 10, 14, "font-weight: bold;");
    s += frame_rule("CardRow", "card_bg");
    s += label_rule("CardRowBody", "card_bg", "fg", 10, 14);
    s += label_rule("CardRowMuted", "card_bg", "muted", 9, 13);
    s += label_rule("CardRowStatus", "card_bg", "fg", 9, 13, "font-weight: bold;");
    s += QStringLiteral("QFrame[velnoStyle=\"CardSeparator\"] { background-color: %1; border: none; "
                        "max-height: 1px; min-height: 1px; }\n")
             .arg(hex("border"));
    s += frame_rule("Sidebar", "sidebar_bg");
    s += label_rule("SidebarItem", "sidebar_bg", "fg", 10, 14);
    s += QStringLiteral("QLabel[velnoStyle=\"SidebarItem\"][velnoActive=\"true\"] { background-color: %1; }\n")
             .arg(hex("sidebar_hover_bg"));
    s += label_rule("SidebarItemActive", "sidebar_active_bg", "accent", 10, 14, "font-weight: bold;");
    s += label_rule("SidebarTitle", "sidebar_bg", "fg", 13, 18, "font-weight: bold;");
    s += label_rule("SidebarMuted", "sidebar_bg", "muted", 9, 13);
    s += label_rule("SidebarStatus", "sidebar_bg", "fg", 9, 13, "font-weight: bold;");
    s += label_rule("SidebarLink", "sidebar_bg", "accent", 8, 12, "text-decoration: underline;");
    return s;
}

QStyle* apply_theme(QWidget* window, Appearance) {
    auto* app = qApp;
    // Fusion draws every widget itself and honours every colour; a native style
    // would hand entries and comboboxes to the system's own light or dark look.
    if (!app->style() || app->style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        app->setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QPalette pal;
    pal.setColor(QPalette::Window, palette_color("bg"));
    pal.setColor(QPalette::WindowText, palette_color("fg"));
    pal.setColor(QPalette::Base, palette_color("card_bg"));
    pal.setColor(QPalette::AlternateBase, palette_color("card_bg"));
    pal.setColor(QPalette::Text, palette_color("fg"));
    pal.setColor(QPalette::Button, palette_color("card_bg"));
    pal.setColor(QPalette::ButtonText, palette_color("fg"));
    pal.setColor(QPalette::Highlight, palette_color("accent"));
    pal.setColor(QPalette::HighlightedText, palette_color("accent_fg"));
    pal.setColor(QPalette::ToolTipBase, palette_color("card_bg"));
    pal.setColor(QPalette::ToolTipText, palette_color("fg"));
    pal.setColor(QPalette::Link, palette_color("accent"));
    pal.setColor(QPalette::PlaceholderText, palette_color("muted"));
    pal.setColor(QPalette::Disabled, QPalette::Text, palette_color("muted"));
    pal.setColor(QPalette::Disabled, QPalette::WindowText, palette_color("muted"));
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, palette_color("muted"));
    app->setPalette(pal);

    app->setFont(theme_font(10, 14));

    const QString sheet = theme_style_sheet();
    if (app->styleSheet() != sheet) app->setStyleSheet(sheet);

    if (window) {
        window->setAutoFillBackground(true);
        QPalette own = window->palette();
        own.setColor(QPalette::Window, palette_color("bg"));
        window->setPalette(own);
    }
    return app->style();
}

namespace {

// Style rules that select on a property only see a new value after a polish. A widget
// not polished yet gets its first one when it is shown, value in place: polishing it
// now as well would only double the work of building a page.
void repolish(QWidget* widget) {
    if (!widget->testAttribute(Qt::WA_WState_Polished)) return;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

}  // namespace

void set_named_style(QWidget* widget, const char* style_name) {
    widget->setProperty("velnoStyle", QString::fromLatin1(style_name));
    repolish(widget);
}

void set_hover_active(QWidget* widget, bool active) {
    widget->setProperty("velnoActive", active ? "true" : "false");
    repolish(widget);
    widget->update();
}

void apply_titlebar_theme(QWidget* window, bool dark) {
    if (current_os() != Os::Windows || !window) return;
    try {
        const auto title_bar = platform_services()->title_bar;
        // A Qt top-level's winId() is the framed window itself (and makes it exist);
        // its parent is the desktop or nothing.
        void* frame = reinterpret_cast<void*>(window->window()->winId());
        const int value = dark ? 1 : 0;
        if (title_bar->set_window_attribute(frame, DWMWA_USE_IMMERSIVE_DARK_MODE, value) == 0) return;
        title_bar->set_window_attribute(frame, DWMWA_USE_IMMERSIVE_DARK_MODE_OLD, value);
    } catch (...) {
        // The title bar keeps the system's look.
    }
}

}  // namespace velno
