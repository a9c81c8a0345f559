// The tray's menu, image and actions in the widget test session. No tray host runs
// on this display, so the icon itself cannot exist here; the tests with a tray host
// are in the end-to-end suite.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include <functional>
#include <map>

#include "store/app_info.h"
#include "store/i18n.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "ui/browser.h"
#include "ui/tray_icon.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempHome;

std::vector<std::string> menu_texts(const SystemTray& tray) {
    std::vector<std::string> texts;
    for (QAction* action : tray.menu()->actions())
        texts.push_back(action->isSeparator() ? "---" : action->text().toStdString());
    return texts;
}

QAction* item(const SystemTray& tray, const std::string& text) {
    for (QAction* action : tray.menu()->actions())
        if (action->text().toStdString() == text) return action;
    return nullptr;
}

class Tray : public ::testing::Test {
protected:
    void SetUp() override {
        set_browser_opener([this](const std::string& url) {
            opened_.push_back(url);
            return true;
        });
    }
    void TearDown() override {
        set_browser_opener({});
        set_language("en");
        set_locales_dir_override(std::nullopt);
        reset_translation_cache();
    }
    TempHome home_;
    std::vector<std::string> opened_;
};

TEST_F(Tray, TheMenuHasItsItemsInOrderWithShowAsTheDefault) {
    SystemTray tray;
    EXPECT_EQ(tray.app_name(), "Velno");
    EXPECT_EQ(menu_texts(tray), (std::vector<std::string>{"Show", "---", "History", "Settings", "Donate", "---", "Quit"}));
    ASSERT_NE(tray.menu()->defaultAction(), nullptr);
    EXPECT_EQ(tray.menu()->defaultAction()->text(), QStringLiteral("Show"));
}

TEST_F(Tray, LabelsAreTranslatedOnceWhenTheTrayIsCreated) {
    TempHome locales;
    testing::write_file(locales.path() / "fr.json", R"({"Show": "Afficher", "History": "Historique",
        "Settings": "Paramètres", "Donate": "Faire un don", "Quit": "Quitter"})");
    set_locales_dir_override(locales.path());
    reset_translation_cache();
    set_language("fr");
    SystemTray tray;
    const std::vector<std::string> french{"Afficher", "---", "Historique", "Paramètres", "Faire un don", "---", "Quitter"};
    EXPECT_EQ(menu_texts(tray), french);
    set_language("en");
    EXPECT_EQ(menu_texts(tray), french) << "a language change shows at the next start";
}

TEST_F(Tray, EveryMenuItemRunsItsActionThroughDispatch) {
    std::vector<std::string> ran;
    std::vector<std::function<void()>> queued;
    SystemTray tray(
        "Velno", [&] { ran.push_back("show"); }, [&] { ran.push_back("history"); },
        [&] { ran.push_back("settings"); }, [&] { ran.push_back("quit"); },
        [&](std::function<void()> fn) { queued.push_back(std::move(fn)); });

    const std::map<std::string, std::string> expected{
        {"Show", "show"}, {"History", "history"}, {"Settings", "settings"}, {"Quit", "quit"}};
    for (const auto& [label, action] : expected) {
        SCOPED_TRACE(label);
        ran.clear();
        queued.clear();
        item(tray, label)->trigger();
        EXPECT_TRUE(ran.empty()) << "nothing runs before the dispatched function does";
        ASSERT_EQ(queued.size(), 1u);
        queued.front()();
        EXPECT_EQ(ran, std::vector<std::string>{action});
    }

    ran.clear();
    queued.clear();
    item(tray, "Donate")->trigger();
    EXPECT_TRUE(opened_.empty());
    ASSERT_EQ(queued.size(), 1u);
    queued.front()();
    EXPECT_EQ(opened_, std::vector<std::string>{DONATE_URL});
    EXPECT_TRUE(ran.empty());

    // The direct calls skip dispatch.
    queued.clear();
    tray.show_window();
    tray.show_history();
    tray.show_settings();
    EXPECT_EQ(ran, (std::vector<std::string>{"show", "history", "settings"}));
    EXPECT_TRUE(queued.empty());
}

TEST_F(Tray, WithoutDispatchActionsRunAtOnceAndAbsentCallbacksDoNothing) {
    int shows = 0;
    SystemTray with_show("Velno", [&] { ++shows; });
    item(with_show, "Show")->trigger();
    EXPECT_EQ(shows, 1) << "ran before trigger() returned";
    item(with_show, "Donate")->trigger();
    EXPECT_EQ(opened_, std::vector<std::string>{DONATE_URL});

    SystemTray bare;  // before the capture: without a tray host it logs that failure
    // Items and calls without a callback neither fail, nor reach another callback,
    // nor log.
    LogCapture log;
    for (const char* label : {"History", "Settings", "Quit"}) {
        SCOPED_TRACE(label);
        EXPECT_NO_THROW(item(with_show, label)->trigger());
    }
    EXPECT_NO_THROW(with_show.show_history());
    EXPECT_NO_THROW(with_show.show_settings());
    EXPECT_EQ(shows, 1);

    for (const char* label : {"Show", "History", "Settings", "Quit"}) {
        SCOPED_TRACE(label);
        EXPECT_NO_THROW(item(bare, label)->trigger());
    }
    EXPECT_NO_THROW(bare.show_window());
    EXPECT_NO_THROW(bare.show_history());
    EXPECT_NO_THROW(bare.show_settings());
    EXPECT_EQ(opened_.size(), 1u) << "only Donate opened the browser";
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST_F(Tray, WithoutATrayHostThereIsNoIconAndQuitNeverCallsOnQuit) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "a tray host runs on this display";
    LogCapture log;
    int quits = 0;
    SystemTray tray("Velno", {}, {}, {}, [&] { ++quits; });
    EXPECT_FALSE(tray.is_visible());
    EXPECT_EQ(tray.icon(), nullptr);
    EXPECT_EQ(log.count("[ERROR] velno.tray: Failed to create system tray: no system tray host is running"), 1);
    EXPECT_EQ(log.count("System tray icon created"), 0);
    tray.quit();
    tray.quit();
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(tray.is_visible());
}

TEST_F(Tray, TheFallbackImageIsABlueCircleWithAWhiteLetter) {
    const QImage image = draw_fallback_tray_image();
    ASSERT_EQ(image.size(), QSize(64, 64));
    EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
    const QColor blue(37, 99, 235, 255);
    for (QPoint p : {QPoint(0, 0), QPoint(63, 63), QPoint(2, 32), QPoint(32, 1), QPoint(61, 32), QPoint(10, 10)})
        EXPECT_EQ(image.pixelColor(p).alpha(), 0) << p.x() << "," << p.y() << " is outside the circle";
    for (QPoint p : {QPoint(6, 32), QPoint(32, 58), QPoint(12, 20), QPoint(56, 40)})
        EXPECT_EQ(image.pixelColor(p), blue) << p.x() << "," << p.y() << " is inside the circle, off the letter";

    // The letter: opaque white pixels, all right of and below its top-left corner.
    int white = 0, min_x = 64, min_y = 64;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (image.pixelColor(x, y) == QColor(255, 255, 255, 255)) {
                ++white;
                min_x = std::min(min_x, x);
                min_y = std::min(min_y, y);
            }
    EXPECT_GT(white, 40);
    EXPECT_GE(min_x, 22);
    EXPECT_GE(min_y, 16);
    EXPECT_LE(min_x, 30) << "the letter starts near its corner";
    EXPECT_LE(min_y, 28);
}

TEST_F(Tray, AMissingOrUnreadableImageGivesTheFallbackAndOneErrorNamingThePath) {
    const fs::path missing = home_.path() / "nowhere" / "tray_icon.png";
    const fs::path garbage = home_.path() / "tray_icon.png";
    testing::write_file(garbage, "this is not a PNG");
    for (const fs::path& file : {missing, garbage}) {
        SCOPED_TRACE(file.string());
        LogCapture log;
        const QImage image = load_tray_image(file);
        EXPECT_EQ(image, draw_fallback_tray_image());
        EXPECT_EQ(log.count("[ERROR] velno.tray: Failed to load tray icon from " + file.string() + ", using fallback"),
                  1);
    }
}

TEST_F(Tray, TheShippedImageIsOneDarkGlyphOnTransparency) {
    LogCapture log;
    const QImage image = load_tray_image(tray_icon_file());
    EXPECT_EQ(log.count("Failed to load tray icon"), 0) << tray_icon_file();
    EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
    EXPECT_NE(image, draw_fallback_tray_image());
    int opaque = 0, transparent = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 0) ++transparent;
            else {
                EXPECT_LE(std::max({c.red(), c.green(), c.blue()}), 40) << x << "," << y << " is not dark";
                if (c.alpha() == 255) ++opaque;
            }
        }
    EXPECT_GT(opaque, image.width() * image.height() / 10);
    EXPECT_GT(transparent, image.width() * image.height() / 3);
}

}  // namespace
}  // namespace velno
