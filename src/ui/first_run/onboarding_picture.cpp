/*
 * Turns a picture's file name into a thinned-out image held in memory. onboarding_picture() builds
 * the asset path, load_reduced_picture() answers from its map or reads the file, and
 * reduce_by_whole_factor() does the sampling.
 */
#include "ui/first_run/onboarding_picture.h"

#include <algorithm>
#include <map>

#include <QString>

#include "store/paths.h"

namespace velno {

QImage reduce_by_whole_factor(const QImage& image, int size) {
    if (image.isNull() || size <= 0) return image;
    const int factor = std::max(1, image.width() / size);
    if (factor == 1) return image;
    // Every factor-th pixel from the first on: ceil(width ÷ factor) columns.
    const int width = (image.width() + factor - 1) / factor;
    // The factor comes from the width alone and serves both directions, which keeps the
    // proportions. Rounding up stays in range: 10 rows at factor 4 give 3, read from rows 0, 4 and
    // 8.
    const int height = (image.height() + factor - 1) / factor;
    // ARGB32 holds one QRgb per pixel, which the casts below depend on.
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    QImage reduced(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y * factor));
        auto* to = reinterpret_cast<QRgb*>(reduced.scanLine(y));
        for (int x = 0; x < width; ++x) to[x] = from[x * factor];
    }
    return reduced;
}

const QImage& load_reduced_picture(const std::filesystem::path& file, int size) {
    // UI thread only, like every widget that shows one.
    static std::map<std::filesystem::path, QImage> cache;
    const auto found = cache.find(file);
    if (found != cache.end()) return found->second;
    QImage image(QString::fromStdString(file.string()));
    // A std::map never moves its elements, so references returned earlier survive later inserts.
    return cache.emplace(file, reduce_by_whole_factor(image, size)).first->second;
}

const QImage& onboarding_picture(const std::string& file_name, int size) {
    return load_reduced_picture(get_assets_dir() / "onboarding" / file_name, size);
}

}  // namespace velno
