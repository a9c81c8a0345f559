#pragma once
// The one dark look of the interface: palette, font family, point-size rule and the
// named styles widgets ask for.

#include <map>
#include <memory>
#include <string>

#include <QColor>
#include <QFont>
#include <QString>

class QStyle;
class QWidget;

namespace velno {

class SettingsManager;

enum class Appearance { Dark };

using Palette = std::map<std::string, QColor>;
extern const Palette DARK_PALETTE;

// "Segoe UI" on Windows, "Helvetica Neue" on macOS, "DejaVu Sans" elsewhere.
QString FONT_FAMILY();
// `mac` on macOS, `base` elsewhere.
int _pt(int base, int mac);
// FONT_FAMILY at _pt(base, mac) points.
QFont theme_font(int base, int mac);

Appearance resolve_appearance(const SettingsManager* settings = nullptr);
const Palette& get_palette(Appearance appearance = Appearance::Dark);
// A palette colour by name ("card_bg").
QColor palette_color(const std::string& name);

// Installs the theme for the application and `window`, and returns the configured
// style. Calling it again for another window re-applies the same values.
QStyle* apply_theme(QWidget* window, Appearance appearance = Appearance::Dark);
// The style sheet apply_theme installs (for tests and for tools that render it).
QString theme_style_sheet();

// Gives a label or frame one of the named styles ("Body", "SidebarItem", ...).
void set_named_style(QWidget* widget, const char* style_name);
// The hover state of a SidebarItem, set by its owner on enter and leave.
void set_hover_active(QWidget* widget, bool active);

// Asks Windows for a dark native title bar; nothing on other systems, and never fails.
void apply_titlebar_theme(QWidget* window, bool dark = true);

inline constexpr unsigned DWMWA_USE_IMMERSIVE_DARK_MODE = 20;
inline constexpr unsigned DWMWA_USE_IMMERSIVE_DARK_MODE_OLD = 19;

}  // namespace velno
