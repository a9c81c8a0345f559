/*
 * Turns shipped picture files into pixmaps and icons that match the pixel density of the screen.
 * The navigation icon and glyph helpers only build a file name and take the ratio from the widget,
 * then hand both to one loader, which yields a null pixmap when the base file cannot be read.
 */
#include "ui/asset_pixmap.h"

#include <string>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QWidget>

#include "store/paths.h"
#include "support/os.h"
#include "ui/theme.h"

namespace velno {
namespace {

bool readable_image(const std::filesystem::path& file) {
    // The error code overload turns a file system failure into false instead of an exception.
    std::error_code error;
    return std::filesystem::is_regular_file(file, error) && QImageReader(QString::fromStdString(file.string())).canRead();
}

}  // namespace

QPixmap asset_pixmap(const std::filesystem::path& file, int logical_size, qreal device_pixel_ratio) {
    if (!readable_image(file)) return {};
    const QSize size(logical_size, logical_size);
    QIcon icon;
    icon.addFile(QString::fromStdString(file.string()), size);
    std::filesystem::path twin = file;
    twin.replace_filename(file.stem().string() + "@2x" + file.extension().string());
    if (readable_image(twin)) icon.addFile(QString::fromStdString(twin.string()), size * 2);
    return icon.pixmap(size, device_pixel_ratio);
}

int nav_icon_size() { return _pt(14, 18); }

QPixmap nav_icon(const char* name, const QWidget* widget) {
    const int side = nav_icon_size();
    const auto file = get_assets_dir() / "nav_icons" / (std::string(name) + "_" + std::to_string(side) + ".png");
    return asset_pixmap(file, side, widget->devicePixelRatioF());
}

QPixmap brand_glyph(int side, const QWidget* widget) {
    const auto file = get_assets_dir() / ("icon_mono_" + std::to_string(side) + ".png");
    return asset_pixmap(file, side, widget->devicePixelRatioF());
}

void set_application_icon() {
    auto asset_file = [](const std::string& name) { return QString::fromStdString((get_assets_dir() / name).string()); };
    QIcon icon;
    if (current_os() == Os::Windows && QFile::exists(asset_file("icon.ico"))) icon.addFile(asset_file("icon.ico"));
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString file = asset_file("icon_" + std::to_string(size) + ".png");
        if (QFile::exists(file)) icon.addFile(file, QSize(size, size));
    }
    // With no picture found the icon is null, and the application's current icon is left as it is.
    if (!icon.isNull()) QApplication::setWindowIcon(icon);
}

}  // namespace velno
