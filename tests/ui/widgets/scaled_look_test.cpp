// The drawn controls and the shipped icons on a screen scaled by 2 (QT_SCALE_FACTOR=2):
// no text cut off, and icons drawn from their own double-size pixels instead of
// being blown up. The scale is fixed when a QApplication starts, so the look is
// checked in a fresh run of this test program. With VELNO_SCREENSHOT_DIR set, the
// child also saves what it drew there.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "store/paths.h"
#include "support/child_process.h"
#include "ui/asset_pixmap.h"
#include "ui/theme.h"
#include "ui/widgets/link_label.h"
#include "ui/widgets/rounded_button.h"
#include "ui/widgets/rounded_card.h"
#include "ui/widgets/rounded_dropdown.h"
#include "ui/widgets/toggle_switch.h"
#include "widget_host.h"

namespace velno {
namespace {

namespace fs = std::filesystem;

// Environment variable that tells the two runs of this program apart: the parent sets it for the
// child, and each test skips itself in the run it is not meant for.
constexpr const char* CHILD_MARK = "VELNO_SCALED_LOOK_CHILD";

// Its presence alone counts; the value is not looked at.
bool in_child() { return std::getenv(CHILD_MARK) != nullptr; }

// The horizontal span of pixels close to `ink` inside rows [top, bottom] of `image`,
// or (-1, -1) when there are none.
std::pair<int, int> ink_span(const QImage& image, const QColor& ink, int top, int bottom, int left, int right) {
    int first = -1, last = -1;
    // Goes column by column from the left. The first hit fixes first, and each later one moves
    // last; one hit settles a column, hence the break. All coordinates are pixels of the image, so
    // at scale 2 they are twice the logical ones.
    for (int x = left; x <= right; ++x)
        for (int y = top; y <= bottom; ++y) {
            const QColor c = image.pixelColor(x, y);
            // The differences of the three channels are added up: 20 + 20 + 19 = 59 still counts
            // as ink, 20 in each does not. This lets slightly blended glyph pixels through.
            if (std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue()) < 60) {
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
    return {first, last};
}

using ScaledLook = testing::WidgetHost;

TEST_F(ScaledLook, DrawnControlsKeepTheirTextAndIconsSharpAtScaleTwo) {
    // In a normal run the scale is not set, so the checks below would not hold; the child started
    // by ScaledLookRun does the work.
    if (!in_child()) GTEST_SKIP() << "runs in the child started by ScaledLookRun";
    const QColor outer = palette_color("bg");
    layout_->setContentsMargins(8, 8, 8, 8);
    layout_->setSpacing(8);
    // Created first, which makes it the start of the tab order for the walk to the dropdown.
    auto* focus_start = new QLineEdit(host_.get());
    layout_->addWidget(focus_start);

    auto* card = new RoundedCard(host_.get(), outer, palette_color("card_bg"), palette_color("border"));
    auto* nav_row = new QWidget;
    auto* nav_layout = new QHBoxLayout(nav_row);
    const fs::path nav = get_assets_dir() / "nav_icons";
    for (const char* name : {"home", "playground", "models", "settings", "history"}) {
        auto* icon = new QLabel;
        set_named_style(icon, "CardRowBody");
        // The file name and the 14 are the logical size; the ratio of the screen decides which
        // pixels are loaded for it.
        icon->setPixmap(asset_pixmap(nav / (std::string(name) + "_14.png"), 14, host_->devicePixelRatioF()));
        nav_layout->addWidget(icon);
    }
    auto* brand = new QLabel;
    set_named_style(brand, "CardRowBody");
    brand->setPixmap(asset_pixmap(get_assets_dir() / "icon_mono_18.png", 18, host_->devicePixelRatioF()));
    nav_layout->addWidget(brand);
    auto* title = new QLabel(QStringLiteral("Velno"));
    set_named_style(title, "CardRowBody");
    nav_layout->addWidget(title);
    nav_layout->addStretch();
    card->content_layout()->addWidget(nav_row);
    layout_->addWidget(card);

    auto* buttons = new QHBoxLayout;
    auto* plain = new RoundedButton(host_.get(), QStringLiteral("Proofread"), outer,
                                    {.bg = palette_color("card_bg"), .fg = palette_color("fg"), .border = palette_color("border")});
    auto* primary = new RoundedButton(host_.get(), QStringLiteral("Continue"), outer,
                                      {.bg = palette_color("accent"), .fg = palette_color("accent_fg"), .border = palette_color("accent")});
    auto* toggle = new ToggleSwitch(host_.get(), std::make_shared<BoolVariable>(true),
                                    {.on_color = palette_color("accent"), .off_color = palette_color("border"), .bg = outer});
    buttons->addWidget(plain);
    buttons->addWidget(primary);
    buttons->addWidget(toggle);
    buttons->addStretch();
    layout_->addLayout(buttons);

    auto* dropdown = new RoundedDropdown(host_.get(), {QStringLiteral("Push-to-talk"), QStringLiteral("Toggle")}, outer,
                                         {.textvariable = std::make_shared<TextVariable>(QStringLiteral("Push-to-talk")),
                                          .width = 160,
                                          .bg = palette_color("card_bg"),
                                          .fg = palette_color("fg"),
                                          .border = palette_color("border")});
    layout_->addWidget(dropdown, 0, Qt::AlignLeft);
    layout_->addWidget(new LinkLabel(QStringLiteral("Get API key"), [] {}), 0, Qt::AlignLeft);
    layout_->addStretch();
    show_host(420, 260);
    activate_host();
    // Everything below multiplies by 2, so a child without the scale must stop here.
    ASSERT_DOUBLE_EQ(host_->devicePixelRatioF(), 2.0) << "QT_SCALE_FACTOR=2 reached the child";

    // The keyboard on the dropdown, so the picture shows the focus ring as well.
    focus_start->setFocus(Qt::OtherFocusReason);
    // Four steps: the two buttons, the switch, the dropdown. The receiver is looked up anew each
    // time because every Tab moves the focus. Another focusable control added before the dropdown
    // changes the count.
    for (int i = 0; i < 4; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    settle();
    ASSERT_TRUE(dropdown->hasFocus());

    const QImage shot = host_->grab().toImage();
    // A grab is measured in device pixels: a host of 420 by 260 gives 840 by 520.
    EXPECT_EQ(shot.size(), host_->size() * 2);
    // Nothing is saved when the variable is unset. When it is set, the directory must exist, since
    // QImage::save does not create it and a failed save fails the test.
    if (const char* dir = std::getenv("VELNO_SCREENSHOT_DIR")) {
        EXPECT_TRUE(shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/drawn_controls_scale2.png")));
    }

    // Button texts keep at least 10 of their 16 logical pixels of padding on each side.
    for (RoundedButton* button : {plain, primary}) {
        SCOPED_TRACE(button->text().toStdString());
        const QImage image = button->grab().toImage();
        ASSERT_EQ(image.width(), button->width() * 2);
        // Leaves out 8 rows and 4 columns at each edge, so that the outline is not taken for text.
        const auto [first, last] = ink_span(image, button->text_color(), 8, image.height() - 9, 4, image.width() - 5);
        ASSERT_GE(first, 0) << "the text was drawn";
        // In device pixels the padding is 32, and 20 are asked for. The slack of 6 logical pixels
        // allows for glyphs that are drawn wider than their advance.
        EXPECT_GE(first, 2 * 10);
        EXPECT_LE(last, image.width() - 1 - 2 * 10);
        // The ink must span more than 80 percent of the advance at double size: an advance of 50
        // asks for more than 80 pixels. Multiplying before dividing avoids early rounding. A word
        // cut off or drawn at single size falls short.
        EXPECT_GT(last - first, 2 * QFontMetrics(button->font()).horizontalAdvance(button->text()) * 8 / 10)
            << "the whole word, at twice the size";
    }
    // The dropdown's value stays clear of the chevron.
    {
        const QImage image = dropdown->grab().toImage();
        // With the width of 160 and an inset of 16 this is 2 * (160 - 16 - 4) = 280, the left end
        // of the chevron in device pixels.
        const int chevron_left = 2 * (dropdown->width() - RoundedDropdown::CHEVRON_INSET - 4);
        // Stops 4 pixels before the chevron, which has the same colour as the text and would
        // otherwise be counted as its end.
        const auto [first, last] = ink_span(image, palette_color("fg"), 8, image.height() - 9, 4, chevron_left - 4);
        ASSERT_GE(first, 0);
        EXPECT_GE(first, 2 * 6);
        EXPECT_LT(last, chevron_left - 2 * 3);
    }

    // Each icon is its own double-size picture, not the small one enlarged.
    for (const char* name : {"home", "settings"}) {
        SCOPED_TRACE(name);
        const QPixmap pixmap = asset_pixmap(nav / (std::string(name) + "_14.png"), 14, 2.0);
        EXPECT_EQ(pixmap.size(), QSize(28, 28));
        EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), 2.0);
        // The "@2x" file is read directly, as the picture to compare with. The small file enlarged
        // would also be 28 by 28, so the size alone proves nothing.
        const QImage twin(QString::fromStdString((nav / (std::string(name) + "_14@2x.png")).string()));
        // Both sides are brought to one format first, because images in different formats can
        // compare unequal even when they look the same.
        EXPECT_EQ(pixmap.toImage().convertToFormat(QImage::Format_ARGB32), twin.convertToFormat(QImage::Format_ARGB32));
    }
}

// Runs this same program again with the scale in its environment and judges it by exit status and
// output. The filter "ScaledLook.*" needs the dot after the name, so it does not match
// ScaledLookRun and the child cannot start a child of its own.
TEST(ScaledLookRun, AtScaleTwoInAFreshProcess) {
    if (in_child()) GTEST_SKIP() << "the child itself";
    ChildProcessOptions options = ChildProcessOptions::capturing();
    options.env = {{CHILD_MARK, "1"}, {"QT_SCALE_FACTOR", "2"}};
    auto child = ChildProcess::start(QApplication::applicationFilePath().toStdString(),
                                     {"--gtest_filter=ScaledLook.*", "--gtest_brief=1"}, options);
    const std::optional<int> status = child->wait_for(std::chrono::seconds(120));
    // No status means that the time ran out. This check must come before *status is read.
    ASSERT_TRUE(status.has_value()) << "the child did not finish within 120 s";
    const std::string output = child->output();
    // Prints what the child wrote, so a failure inside it can be read in the parent's report.
    EXPECT_EQ(*status, 0) << output;
    // A skipped test also exits with 0, so the status alone would not show that the checks really
    // ran.
    EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

// At ratio 1 the named file itself is used, pixel for pixel. A file that is missing and one that
// exists but cannot be decoded both give a null pixmap, which callers can test for.
TEST(AssetPixmap, PicksTheSizeForTheScreenAndSkipsMissingFiles) {
    const fs::path nav = get_assets_dir() / "nav_icons";
    const QPixmap normal = asset_pixmap(nav / "history_18.png", 18, 1.0);
    EXPECT_EQ(normal.size(), QSize(18, 18));
    EXPECT_EQ(normal.toImage().convertToFormat(QImage::Format_ARGB32),
              QImage(QString::fromStdString((nav / "history_18.png").string())).convertToFormat(QImage::Format_ARGB32));
    EXPECT_TRUE(asset_pixmap(nav / "no_such_icon_14.png", 14, 2.0).isNull());
    testing::TempHome home;
    // The stream below has a block of its own, so the file is closed and its text written out
    // before asset_pixmap reads it.
    const fs::path broken = home.path() / "broken_14.png";
    { std::ofstream(broken) << "not a picture"; }
    EXPECT_TRUE(asset_pixmap(broken, 14, 1.0).isNull());
}

TEST(AssetPixmap, TheWindowIconFilesHoldEverySize) {
    const fs::path assets = get_assets_dir();
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        // A missing or unreadable file gives a null image of size 0 by 0, so the size check
        // catches that as well as a picture of the wrong size.
        const QImage image(QString::fromStdString((assets / ("icon_" + std::to_string(size) + ".png")).string()));
        EXPECT_EQ(image.size(), QSize(size, size)) << size;
    }
    // An .ico file holds several pictures, and a QImage would load just one of them; the reader
    // can count them. Seven matches the number of sizes in the loop above.
    QImageReader ico(QString::fromStdString((assets / "icon.ico").string()));
    EXPECT_EQ(ico.imageCount(), 7) << "icon.ico holds the seven sizes";
    // Eleven names in two sizes make 22 files. Each must have exactly the size its name states.
    for (const char* name : {"home", "playground", "models", "settings", "history", "mic", "pencil", "scissors",
                             "refresh", "notepad", "fact_check"})
        for (const int size : {14, 18}) {
            const QImage image(QString::fromStdString((assets / "nav_icons" / (std::string(name) + "_" +
                                                       std::to_string(size) + ".png")).string()));
            EXPECT_EQ(image.size(), QSize(size, size)) << name << " " << size;
        }
}

}  // namespace
}  // namespace velno
