#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <set>

#include "support/os.h"
#include "platform/services.h"
#include "ui/theme.h"

namespace velno {
namespace {

// Renders `widget` and returns the colour near its top-left corner, where only the
// background shows (a separator line is one pixel high).
QColor background_of(QWidget* widget) {
    widget->ensurePolished();
    const QImage image = widget->grab().toImage();
    return image.pixelColor(2, std::min(2, image.height() - 1));
}

class Theme : public ::testing::Test {
protected:
    void TearDown() override {
        set_os_override(std::nullopt);
        apply_theme(&window_);
    }
    QWidget window_;
};

TEST_F(Theme, NamedLabelStylesShowTheirColoursAndFonts) {
    struct Case {
        const char* style;
        const char* bg;
        const char* fg;
        int points;
        bool bold;
        bool underline;
    };
    const std::vector<Case> cases{
        {"Body", "bg", "fg", 10, false, false},
        {"Muted", "bg", "muted", 9, false, false},
        {"Link", "bg", "accent", 8, false, true},
        {"Title", "bg", "fg", 20, true, false},
        {"EntryTitle", "bg", "fg", 8, true, false},
        {"SectionLabel", "bg", "muted", 10, true, false},
        {"CardRowBody", "card_bg", "fg", 10, false, false},
        {"CardRowMuted", "card_bg", "muted", 9, false, false},
        {"CardRowStatus", "card_bg", "fg", 9, true, false},
        {"SidebarItem", "sidebar_bg", "fg", 10, false, false},
        {"SidebarItemActive", "sidebar_active_bg", "accent", 10, true, false},
        {"SidebarTitle", "sidebar_bg", "fg", 13, true, false},
        {"SidebarMuted", "sidebar_bg", "muted", 9, false, false},
        {"SidebarStatus", "sidebar_bg", "fg", 9, true, false},
        {"SidebarLink", "sidebar_bg", "accent", 8, false, true},
    };
    apply_theme(&window_);
    for (const auto& c : cases) {
        QLabel label(QStringLiteral("Sample"), &window_);
        set_named_style(&label, c.style);
        label.ensurePolished();
        EXPECT_EQ(background_of(&label), palette_color(c.bg)) << c.style;
        EXPECT_EQ(label.palette().color(QPalette::WindowText), palette_color(c.fg)) << c.style;
        EXPECT_EQ(label.font().pointSize(), c.points) << c.style;
        EXPECT_EQ(label.font().bold(), c.bold) << c.style;
        EXPECT_EQ(label.font().underline(), c.underline) << c.style;
        EXPECT_EQ(label.font().family(), QStringLiteral("DejaVu Sans")) << c.style;
    }
}

TEST_F(Theme, MacOsUsesTheLargerSizeOfEachPair) {
    set_os_override(Os::MacOS);
    apply_theme(&window_);
    QLabel title(QStringLiteral("Title"), &window_);
    set_named_style(&title, "Title");
    title.ensurePolished();
    EXPECT_EQ(title.font().pointSize(), 28);
    EXPECT_EQ(FONT_FAMILY(), QStringLiteral("Helvetica Neue"));
    EXPECT_EQ(_pt(10, 14), 14);
}

TEST_F(Theme, FramesAndWindowsUseTheirBackgrounds) {
    apply_theme(&window_);
    window_.resize(40, 40);
    EXPECT_EQ(background_of(&window_), palette_color("bg"));
    for (const auto& [style, colour] : std::vector<std::pair<const char*, const char*>>{
             {"CardRow", "card_bg"}, {"Sidebar", "sidebar_bg"}, {"CardSeparator", "border"}}) {
        QFrame frame(&window_);
        frame.resize(40, 40);
        set_named_style(&frame, style);
        EXPECT_EQ(background_of(&frame), palette_color(colour)) << style;
    }
}

TEST_F(Theme, ASidebarItemUnderThePointerChangesButTheActiveItemDoesNot) {
    apply_theme(&window_);
    QLabel item(QStringLiteral("Home"), &window_);
    set_named_style(&item, "SidebarItem");
    set_hover_active(&item, true);
    EXPECT_EQ(background_of(&item), palette_color("sidebar_hover_bg"));
    set_hover_active(&item, false);
    EXPECT_EQ(background_of(&item), palette_color("sidebar_bg"));

    QLabel active(QStringLiteral("Settings"), &window_);
    set_named_style(&active, "SidebarItemActive");
    set_hover_active(&active, true);
    EXPECT_EQ(background_of(&active), palette_color("sidebar_active_bg"));
}

TEST_F(Theme, ComboboxesKeepTheCardFieldWhenDisabled) {
    apply_theme(&window_);
    QComboBox combo(&window_);
    combo.addItem(QStringLiteral("English"));
    combo.resize(160, 30);
    combo.setEnabled(false);
    const QImage image = combo.grab().toImage();
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2 + 10), palette_color("card_bg"));
    EXPECT_NE(theme_style_sheet().indexOf(QStringLiteral("QComboBox:disabled { background-color: #1e1e1e; color: #9a9a9a; }")),
              -1);
}

// Records what the title-bar code asks of Windows and refuses the attributes a test names.
class FakeTitleBar : public TitleBar {
public:
    std::vector<std::pair<unsigned, int>> calls;
    std::vector<void*> windows;
    std::set<unsigned> refused;
    long set_window_attribute(void* window, unsigned attribute, int value) override {
        windows.push_back(window);
        calls.emplace_back(attribute, value);
        return refused.count(attribute) ? -2147024809L : 0;
    }
};

TEST_F(Theme, WindowsTitleBarAsksForDarkModeWithTheOldAttributeAsFallBack) {
    struct Case {
        std::set<unsigned> refused;
        std::vector<std::pair<unsigned, int>> expected;
    };
    const std::vector<Case> cases{
        {{}, {{20, 1}}},
        {{20}, {{20, 1}, {19, 1}}},
        {{20, 19}, {{20, 1}, {19, 1}}},
    };
    for (const auto& c : cases) {
        auto api = std::make_shared<FakeTitleBar>();
        api->refused = c.refused;
        PlatformOverride services({.title_bar = api});
        set_os_override(Os::Windows);
        apply_titlebar_theme(&window_, true);
        EXPECT_EQ(api->calls, c.expected);
        // The attribute belongs to the top-level's own window, which Qt's handle is.
        for (void* window : api->windows) EXPECT_EQ(window, reinterpret_cast<void*>(window_.winId()));
    }
    auto api = std::make_shared<FakeTitleBar>();
    PlatformOverride services({.title_bar = api});
    set_os_override(Os::Linux);
    apply_titlebar_theme(&window_, true);
    EXPECT_TRUE(api->calls.empty()) << "nothing happens outside Windows";
}

}  // namespace
}  // namespace velno
