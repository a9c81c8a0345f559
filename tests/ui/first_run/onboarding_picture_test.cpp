// The walkthrough's pictures: the whole-factor reduction, reading once per file, and
// what a missing or broken file gives.

#include "ui/first_run/onboarding_picture.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "support/temp_home.h"

namespace velno {
namespace {

using testing::TempHome;
using testing::write_file;

// Every pixel tells where it is: red is x, green is y.
QImage coordinates_image(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixelColor(x, y, QColor(x % 256, y % 256, 7));
    return image;
}

TEST(OnboardingPicture, AWholeFactorKeepsEveryFactorthPixel) {
    const struct {
        int width, height;
        int factor;
        QSize reduced;
    } cases[] = {
        {512, 512, 4, {128, 128}},  // the width over 120, rounded down
        {240, 180, 2, {120, 90}},
        {359, 100, 2, {180, 50}},  // every second pixel from the first: the last one too
        {120, 60, 1, {120, 60}},
        {100, 100, 1, {100, 100}},  // never enlarged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const QImage source = coordinates_image(c.width, c.height);
        const QImage reduced = reduce_by_whole_factor(source, 120);
        ASSERT_EQ(reduced.size(), c.reduced);
        for (QPoint at : {QPoint(0, 0), QPoint(1, 1), QPoint(c.reduced.width() - 1, c.reduced.height() - 1),
                          QPoint(c.reduced.width() / 2, 3)})
            EXPECT_EQ(reduced.pixelColor(at), source.pixelColor(at * c.factor)) << at.x() << "," << at.y();
    }
}

TEST(OnboardingPicture, AFileIsReadOnceAndAMissingOrBrokenOneGivesNoPicture) {
    TempHome home;
    const auto folder = home.path() / "pictures";
    ASSERT_TRUE(coordinates_image(480, 240).save(QString::fromStdString((home.path() / "wide.png").string())));
    std::filesystem::create_directories(folder);
    std::filesystem::rename(home.path() / "wide.png", folder / "wide.png");
    write_file(folder / "broken.png", "not a picture at all");

    const QImage& wide = load_reduced_picture(folder / "wide.png", 120);
    EXPECT_EQ(wide.size(), QSize(120, 60));
    EXPECT_TRUE(load_reduced_picture(folder / "missing.png", 120).isNull());
    EXPECT_TRUE(load_reduced_picture(folder / "broken.png", 120).isNull());

    // Kept from the first read: a file changed or gone later does not matter.
    std::filesystem::remove(folder / "wide.png");
    ASSERT_TRUE(coordinates_image(240, 240).save(QString::fromStdString((folder / "missing.png").string())));
    EXPECT_EQ(load_reduced_picture(folder / "wide.png", 120).size(), QSize(120, 60));
    EXPECT_TRUE(load_reduced_picture(folder / "missing.png", 120).isNull());
}

TEST(OnboardingPicture, TheShippedPicturesShowAtTheirSize) {
    for (const char* name : {"man.png", "ai-technology.png"}) {
        SCOPED_TRACE(name);
        const QImage& picture = onboarding_picture(name, 120);
        EXPECT_EQ(picture.size(), QSize(120, 120));
        // Drawn on a transparent background, with something in the middle.
        EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);
        EXPECT_GT(picture.pixelColor(60, 60).alpha(), 0);
    }
}

}  // namespace
}  // namespace velno
