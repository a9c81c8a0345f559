#pragma once
// The walkthrough's pictures: read from the file on first use, reduced by a whole
// factor to about the picture size, and kept for the rest of the process.

#include <filesystem>
#include <string>

#include <QImage>

namespace velno {

// `image` with only every factor-th pixel of every factor-th row kept, where factor =
// max(1, image width ÷ `size`, rounded down): a 512 px wide picture for 120 px comes
// out 128 px wide, a 100 px wide one unchanged.
QImage reduce_by_whole_factor(const QImage& image, int size);

// The picture in `file` reduced for `size`; null when the file is missing or
// unreadable. Each file is read once per process, a failed read included.
const QImage& load_reduced_picture(const std::filesystem::path& file, int size);

// onboarding/<file_name> of the shipped assets, reduced for `size`.
const QImage& onboarding_picture(const std::string& file_name, int size);

}  // namespace velno
