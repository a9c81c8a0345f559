#pragma once
// Loads a shipped picture for a square spot on screen, sharp at any scale.

#include <filesystem>

#include <QPixmap>

class QWidget;

namespace velno {

// The picture in `file` for a spot `logical_size` pixels square on a screen of
// `device_pixel_ratio`. Where the screen is scaled and the file has a twin at twice
// the size (`name@2x.png`), the twin is used, so the icon is drawn from its own
// pixels instead of being blown up. A missing or unreadable file gives a null pixmap,
// which every caller shows by leaving the picture out.
QPixmap asset_pixmap(const std::filesystem::path& file, int logical_size, qreal device_pixel_ratio);

// The side of a navigation icon in pixels: 14, or 18 on macOS.
int nav_icon_size();
// nav_icons/<name>_<side>.png for a spot on `widget`'s screen.
QPixmap nav_icon(const char* name, const QWidget* widget);
// The monochrome brand glyph icon_mono_<side>.png for a spot on `widget`'s screen.
QPixmap brand_glyph(int side, const QWidget* widget);

// Gives every window of the program the Velno icon (icon_<side>.png in every size
// shipped, and icon.ico on Windows).
void set_application_icon();

}  // namespace velno
