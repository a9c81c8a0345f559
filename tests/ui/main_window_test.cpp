// The main window on the test display, built on the real controller, the real
// settings file and the session's keyring: what shows at start, the sidebar's footer
// for each kind of provider, which clicks navigate, the window's size limits, and the
// chain that follows a provider change.

#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window_controller.h"
#include "app/velno_app.h"
#include "platform/services.h"
#include "platform/simulated/simulated_platform.h"
#include "store/app_info.h"
#include "store/history.h"
#include "store/i18n.h"
#include "store/settings_manager.h"
#include "ai/local_model_server.h"
#include "support/fake_openai_server.h"
#include "support/fake_release_server.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "ui/pages/history_page.h"
#include "ui/pages/home_page.h"
#include "ui/pages/models_page.h"
#include "ui/pages/provider_row.h"
#include "ui/widgets/progress_line.h"
#include "ui/sidebar.h"
#include "ui/browser.h"
#include "ui/theme.h"
#include "ui/ui_root.h"
#include "ui/widgets/focus_ring.h"
#include "ui/widgets/link_label.h"
#include "ui/widgets/scrollable_area.h"

namespace velno {
namespace {

using testing::FakeAsset;
using testing::FakeModelHost;
using testing::FakeOpenAiServer;
using testing::FakeReleaseServer;
using testing::LlamaArchive;
using testing::ScopedEnv;
using testing::TempHome;

QColor pixel(QWidget* widget, int x, int y) { return widget->grab().toImage().pixelColor(x, y); }

std::string style_of(QWidget* widget) { return widget->property("velnoStyle").toString().toStdString(); }

void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
}

class MainWindowTest : public ::testing::Test {
protected:
    ~MainWindowTest() override {
        window_.reset();
        app_.reset();
        set_language("en");
    }

    // The settings the window starts with, as the program would read them from
    // config.json and the keyring.
    SettingsManager& settings() {
        if (!settings_) settings_ = std::make_unique<SettingsManager>();
        return *settings_;
    }
    // Saves `changes` and reads them back through a fresh store, as the next start does.
    void save_settings(const std::map<std::string, json>& changes) {
        {
            SettingsManager writer;
            for (const auto& [key, value] : changes) writer.set(key, value);
            ASSERT_TRUE(writer.save());
        }
        settings_.reset();
    }

    MainWindow& window() {
        if (!window_) {
            app_ = std::make_unique<VelnoApp>(&settings());
            window_ = std::make_unique<MainWindow>(&root_, main_window_controller(*app_));
        }
        return *window_;
    }
    // The window on screen with the pointer away from it: a pointer an earlier test
    // left where the sidebar maps would build that item's page before the test looks.
    MainWindow& shown_window() {
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
        MainWindow& w = window();
        root_.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&root_));
        settle();
        return w;
    }
    Sidebar& sidebar() { return *window().sidebar(); }

    TempHome home_;
    // A key in the environment would count as stored.
    ScopedEnv claude_{"CLAUDE_API", std::nullopt}, openai_{"OPENAI_API_KEY", std::nullopt},
        gemini_{"GEMINI_API_KEY", std::nullopt}, grok_{"XAI_API_KEY", std::nullopt};
    SimulatedPlatform platform_;
    PlatformOverride services_{platform_.services()};
    std::unique_ptr<SettingsManager> settings_;
    // As in the program: the window is the UI root's, and work from other threads
    // reaches it through the root's dispatch queue.
    UiRoot ui_root_;
    RootWindow& root_ = *ui_root_.window();
    std::unique_ptr<VelnoApp> app_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowTest, ItStartsOnHomeWithOnlyTheHomeItemActive) {
    MainWindow& w = shown_window();

    ASSERT_EQ(w.current_page(), "home");
    ASSERT_NE(w.container("home"), nullptr);
    EXPECT_TRUE(w.container("home")->isVisible());
    EXPECT_TRUE(w.home_page()->isVisible());
    for (const NavItem& entry : NAV_ITEMS) {
        SidebarItem* item = sidebar().item(entry.page_id);
        ASSERT_NE(item, nullptr) << entry.page_id;
        EXPECT_EQ(item->text().toStdString(), entry.label);
        const bool home = std::string(entry.page_id) == "home";
        EXPECT_EQ(style_of(item), home ? "SidebarItemActive" : "SidebarItem") << entry.page_id;
        EXPECT_EQ(pixel(item, 2, 2), palette_color(home ? "sidebar_active_bg" : "sidebar_bg")) << entry.page_id;
    }
    EXPECT_EQ(w.root()->windowTitle(), QString()) << "the window system shows the program's name instead";
}

TEST_F(MainWindowTest, PagesOtherThanHomeAreBuiltOnTheirFirstVisitAndKeptAfterwards) {
    MainWindow& w = shown_window();
    for (const char* id : {"history", "models", "playground", "settings"}) {
        EXPECT_EQ(w.page(id), nullptr) << id << " is not built before it is visited";
        w.navigate_to(id);
        QWidget* built = w.page(id);
        ASSERT_NE(built, nullptr) << id;
        EXPECT_TRUE(w.container(id)->isVisible()) << id;
        EXPECT_EQ(w.current_page(), id);
        w.navigate_to("home");
        w.navigate_to(id);
        EXPECT_EQ(w.page(id), built) << id << " is shown again, not built again";
    }
}

TEST_F(MainWindowTest, APageIsBuiltWhenThePointerReachesItsItemSoTheClickOnlyShowsIt) {
    MainWindow& w = shown_window();
    SidebarItem* item = sidebar().item("settings");
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(w.page("settings"), nullptr);
    QTest::mouseMove(item, item->rect().center());
    ASSERT_TRUE(testing::wait_until([&] {
        QApplication::processEvents();
        return w.page("settings") != nullptr;
    }));
    EXPECT_FALSE(w.container("settings")->isVisible()) << "built, not shown";
    EXPECT_EQ(w.current_page(), "home");

    QWidget* built = w.page("settings");
    QTest::mouseClick(item, Qt::LeftButton);
    EXPECT_EQ(w.current_page(), "settings");
    EXPECT_EQ(w.page("settings"), built);
    EXPECT_TRUE(w.container("settings")->isVisible());
}

TEST_F(MainWindowTest, LocalModelProgressFromBeforeTheModelsPageExistedShowsWhenItIsBuilt) {
    MainWindow& w = shown_window();
    ASSERT_EQ(w.page("models"), nullptr);
    w.on_local_model_progress("Downloading llama.cpp... 42%");
    w.navigate_to("models");
    ProviderRow* row = w.models_page()->row(settings().get_provider());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->subtitle(), "Downloading...");
    EXPECT_EQ(row->progress_text(), "Downloading llama.cpp... 42%");

    w.on_local_model_progress("Local model ready.");
    EXPECT_FALSE(row->progress_shown());
    EXPECT_EQ(row->subtitle(), "Active");
}

TEST_F(MainWindowTest, AnUnknownPageIsIgnoredAndHomeStaysShown) {
    MainWindow& w = shown_window();
    for (const char* id : {"nonsense"}) {
        EXPECT_EQ(w.page(id), nullptr) << id;
        w.navigate_to(id);
        EXPECT_EQ(w.current_page(), "home") << id;
        EXPECT_EQ(sidebar().active_page(), "home") << id;
    }
    EXPECT_TRUE(w.container("home")->isVisible());
}

TEST_F(MainWindowTest, FooterShowsTheProvidersStatusAndName) {
    const struct {
        const char* provider;
        const char* stored_key_setting;  // null: no key stored
        const char* language;
        const char* dot;
        const char* status;
        const char* provider_line;
    } cases[] = {
        {"openai", nullptr, "en", "warn", "No API key configured", "Provider: ChatGPT (OpenAI)"},
        {"claude", "api_key", "en", "ok", "Ready", "Provider: Claude"},
        {"local_lite", nullptr, "en", "ok", "Ready", "Provider: Local - Lightweight"},
        {"ollama", nullptr, "en", "ok", "Ready", "Provider: Ollama"},
        {"gemini", nullptr, "fr", "warn", "Aucune clé API configurée", "Fournisseur : Gemini (Google)"},
        {"local_ultralite", nullptr, "fr", "ok", "Prêt", "Fournisseur : Local - Ultra-léger"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        std::map<std::string, json> changes{{"provider", c.provider}};
        if (c.stored_key_setting) changes[c.stored_key_setting] = "sk-test-key";
        save_settings(changes);
        set_language(c.language);
        window_.reset();
        app_.reset();
        RootWindow root;
        VelnoApp app(&settings());
        MainWindow w(&root, main_window_controller(app));
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        settle();

        Sidebar& bar = *w.sidebar();
        EXPECT_EQ(bar.status_label()->text().toStdString(), c.status);
        EXPECT_EQ(bar.provider_label()->text().toStdString(), c.provider_line);
        EXPECT_EQ(pixel(bar.status_dot(), 5, 5), palette_color(c.dot));
        EXPECT_EQ(pixel(bar.status_dot(), 0, 0), palette_color("sidebar_bg")) << "the dot is round";
    }
}

// Clicks as the user makes them: pressed on one item, released wherever the pointer
// is then. Qt gives the release to the item that got the press.
TEST_F(MainWindowTest, OnlyAPressAndReleaseOnTheSameItemNavigates) {
    std::vector<std::string> navigated;
    QWidget root;
    apply_theme(&root);
    auto* bar = new Sidebar(&root, [&](const std::string& id) { navigated.push_back(id); }, {});
    root.resize(SIDEBAR_WIDTH, 700);
    bar->resize(SIDEBAR_WIDTH, 700);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    settle();

    const struct {
        const char* pressed;
        const char* released_over;  // null: released below the last item
        std::optional<std::string> navigates_to;
    } cases[] = {
        {"models", "models", "models"},
        {"models", "settings", std::nullopt},
        {"settings", "models", std::nullopt},
        {"history", nullptr, std::nullopt},
        {"home", "home", "home"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pressed) + " -> " + (c.released_over ? c.released_over : "outside"));
        navigated.clear();
        QWidget* pressed = bar->item(c.pressed);
        const QPoint press_at = pressed->mapTo(&root, pressed->rect().center());
        QPoint release_at;
        if (c.released_over) {
            QWidget* over = bar->item(c.released_over);
            release_at = over->mapTo(&root, over->rect().center());
        } else {
            release_at = pressed->mapTo(&root, QPoint(10, pressed->height() + 300));
        }
        // Through the window, as the window system delivers them.
        QWindow* window = root.windowHandle();
        QTest::mouseMove(window, press_at);
        QTest::mousePress(window, Qt::LeftButton, {}, press_at);
        QTest::mouseMove(window, release_at);
        QTest::mouseRelease(window, Qt::LeftButton, {}, release_at);
        settle();
        if (c.navigates_to) {
            EXPECT_EQ(navigated, std::vector<std::string>{*c.navigates_to});
        } else {
            EXPECT_TRUE(navigated.empty()) << navigated.front();
        }
    }
}

TEST_F(MainWindowTest, HoverLightsANormalItemButNotTheActiveOne) {
    shown_window();
    SidebarItem* home = sidebar().item("home");
    SidebarItem* models = sidebar().item("models");

    QTest::mouseMove(models, models->rect().center());
    ASSERT_TRUE(testing::wait_until([&] {
        QApplication::processEvents();
        return models->hovered();
    }));
    EXPECT_EQ(pixel(models, 2, 2), palette_color("sidebar_hover_bg"));
    QTest::mouseMove(home, home->rect().center());
    ASSERT_TRUE(testing::wait_until([&] {
        QApplication::processEvents();
        return home->hovered() && !models->hovered();
    }));
    EXPECT_EQ(pixel(models, 2, 2), palette_color("sidebar_bg")) << "leaving clears the hover";
    EXPECT_EQ(pixel(home, 2, 2), palette_color("sidebar_active_bg")) << "the active item keeps its look";
}

TEST_F(MainWindowTest, KeyboardReachesAnItemAndEnterNavigates) {
    std::vector<std::string> navigated;
    QWidget root;
    apply_theme(&root);
    auto* bar = new Sidebar(&root, [&](const std::string& id) { navigated.push_back(id); }, {});
    bar->resize(SIDEBAR_WIDTH, 700);
    root.show();
    root.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root));
    SidebarItem* models = bar->item("models");
    bar->item("home")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(models->hasFocus()) << "Tab goes through the items in order";
    QTest::keyClick(models, Qt::Key_Return);
    QTest::keyClick(models, Qt::Key_Space);
    EXPECT_EQ(navigated, (std::vector<std::string>{"models", "models"}));
    FocusRing* ring = shown_focus_ring(models);
    ASSERT_NE(ring, nullptr) << "a visible focus ring";
    EXPECT_TRUE(ring->geometry().contains(models->geometry()));
}

TEST_F(MainWindowTest, TheWindowKeepsItsMinimumSizeAndTheSidebarItsWidth) {
    MainWindow& w = shown_window();
    QWidget* root = w.root();
    EXPECT_EQ(root->size(), QSize(960, 860));
    const struct {
        QSize asked, expected;
    } cases[] = {
        {{500, 400}, {760, 620}},
        {{760, 620}, {760, 620}},
        {{700, 900}, {760, 900}},
        {{1200, 960}, {1200, 960}},
    };
    for (const auto& c : cases) {
        root->resize(c.asked);
        ASSERT_TRUE(testing::wait_until([&] {
            QApplication::processEvents();
            return root->size() == c.expected;
        })) << c.asked.width() << "x" << c.asked.height() << " gave " << root->width() << "x" << root->height();
        settle();
        EXPECT_EQ(sidebar().width(), SIDEBAR_WIDTH);
        EXPECT_EQ(sidebar().height(), root->height());
    }
}

TEST_F(MainWindowTest, NavigatingRefreshesThePageEvenWhenItIsAlreadyShown) {
    MainWindow& w = shown_window();
    HomePage* home = w.home_page();
    ASSERT_EQ(home->hotkey_label(1)->text().toStdString(), settings().get_hotkey());

    settings().set("hotkey", "Ctrl+Shift+9");
    EXPECT_NE(home->hotkey_label(1)->text(), "Ctrl+Shift+9") << "stale until the page is shown";
    w.navigate_to("home");
    EXPECT_EQ(home->hotkey_label(1)->text(), "Ctrl+Shift+9");
    EXPECT_TRUE(w.container("home")->isVisible());
}

TEST_F(MainWindowTest, HistorySitsInTheContentAreaWithoutAScrollAreaAndReadsTheStoreOnEveryShowing) {
    MainWindow& w = shown_window();
    HistoryPage* history = w.history_page();
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(w.page("history"), history);
    EXPECT_EQ(w.container("history"), history) << "the page itself is shown and hidden";
    for (QWidget* up = history->parentWidget(); up && up != w.root(); up = up->parentWidget())
        EXPECT_EQ(qobject_cast<ScrollableArea*>(up), nullptr) << "it scrolls its list itself";
    EXPECT_EQ(history->parentWidget(), w.container("home")->parentWidget()) << "in the content area";

    // Recorded by a text action while the page was not shown.
    get_history_manager().add("i has a apple", "I have an apple.", "Claude", "proofread");
    w.navigate_to("history");
    EXPECT_TRUE(history->isVisible());
    EXPECT_FALSE(w.container("home")->isVisible());
    EXPECT_EQ(sidebar().active_page(), "history");
    EXPECT_EQ(history->message_label()->text(), "Loading…");
    ASSERT_TRUE(testing::wait_until([&] {
        QApplication::processEvents();
        return !history->fill_pending();
    }));
    ASSERT_EQ(history->list()->card_count(), 1);
    EXPECT_EQ(history->list()->card(0).original, "i has a apple");
    EXPECT_EQ(history->height(), w.container("home")->parentWidget()->height()) << "the full height";

    get_history_manager().add("second", "Second.", "Claude", "concise");
    w.navigate_to("history");
    ASSERT_TRUE(testing::wait_until([&] {
        QApplication::processEvents();
        return !history->fill_pending();
    }));
    EXPECT_EQ(history->list()->card_count(), 2) << "shown again, even when shown already, it reads the store again";
}

TEST_F(MainWindowTest, AfterAProviderChangeTheStatusTheControllerAndThePlaygroundFollowIt) {
    FakeOpenAiServer first, second;
    settings().set("provider", "ollama");
    settings().set("ollama_base_url", first.base_url());
    settings().set("ollama_model", "fake-model");
    MainWindow& w = shown_window();

    std::atomic<int> answers{0};
    std::optional<std::string> last;
    std::mutex last_mutex;
    auto run = [&] {
        const int before = answers;
        w._run_playground_transform("proofread", "i has a apple",
                                    [&](const std::optional<std::string>& result, const std::optional<std::string>&) {
                                        std::lock_guard lock(last_mutex);
                                        last = result;
                                        ++answers;
                                    });
        return testing::wait_until([&] { return answers > before; }, std::chrono::seconds(10));
    };
    ASSERT_TRUE(run());
    EXPECT_EQ(first.request_count(), 1u);
    {
        std::lock_guard lock(last_mutex);
        EXPECT_EQ(last, std::string(FakeOpenAiServer::REWRITE_PREFIX) + "i has a apple");
    }

    settings().set("ollama_base_url", second.base_url());
    w.on_provider_changed();
    ASSERT_TRUE(run());
    EXPECT_EQ(first.request_count(), 1u) << "the old client is no longer used";
    EXPECT_EQ(second.request_count(), 1u);
    EXPECT_EQ(app_->api_client()->provider(), "ollama");

    settings().set("provider", "grok");
    w.on_provider_changed();
    EXPECT_EQ(app_->api_client()->provider(), "grok") << "the hotkeys' client was rebuilt";
    EXPECT_EQ(sidebar().status_label()->text(), "No API key configured");
    EXPECT_EQ(sidebar().provider_label()->text(), "Provider: Grok (xAI)");
    EXPECT_EQ(pixel(sidebar().status_dot(), 5, 5), palette_color("warn"));
}

TEST_F(MainWindowTest, LocalModelProgressReachesTheModelsPageWhileAnotherPageIsShown) {
    MainWindow& w = shown_window();
    ASSERT_EQ(w.current_page(), "home");
    ProviderRow* row = w.models_page()->row(settings().get_provider());
    ASSERT_NE(row, nullptr);

    w.on_local_model_progress("Downloading llama.cpp... 42%");
    EXPECT_EQ(row->subtitle(), "Downloading...");
    EXPECT_EQ(row->progress_text(), "Downloading llama.cpp... 42%");
    EXPECT_EQ(w.current_page(), "home") << "progress does not change the page";

    w.on_local_model_progress("Local model ready.");
    EXPECT_FALSE(row->progress_shown());
    EXPECT_EQ(row->subtitle(), "Active");
}

// The real download and start-up path, against stand-ins of the release listing and
// the model host on 127.0.0.1.
TEST_F(MainWindowTest, ALocalTierClickedOnModelsDownloadsWithProgressInItsRowWhileHomeIsShown) {
    const std::string archive_name = "llama-b9999-bin-ubuntu-x64.tar.gz";
    const std::string archive = LlamaArchive().filler(2 * 1024 * 1024).bytes();
    FakeReleaseServer hanging;
    // The first download stops half-way and never ends until the host goes away.
    hanging.set_assets({{archive_name, archive, FakeAsset::Digest::Listed, true, archive.size() / 2}});
    FakeModelHost models;
    ScopedEnv release_api{"VELNO_GITHUB_API_BASE", hanging.api_base()}, model_host{"VELNO_HF_BASE", models.base()};
    MainWindow& w = shown_window();
    auto ui_until = [](const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return testing::wait_until(
            [&] {
                QApplication::processEvents();
                return done();
            },
            limit);
    };

    w.navigate_to("models");
    ProviderRow* lite = w.models_page()->row("local_lite");
    QTest::mouseClick(lite, Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_EQ(sidebar().provider_label()->text(), "Provider: Local - Lightweight") << "chosen before any download";
    w.navigate_to("home");
    ASSERT_TRUE(ui_until([&] { return lite->progress_text().startsWith("Downloading llama.cpp... "); }))
        << lite->progress_text().toStdString();
    EXPECT_TRUE(lite->progress_shown());
    EXPECT_EQ(lite->subtitle(), "Downloading...");
    EXPECT_FALSE(lite->progress_bar()->indeterminate()) << "the download reports a percentage";
    EXPECT_EQ(w.current_page(), "home");

    hanging.stop();
    ASSERT_TRUE(ui_until([&] { return !w.models_page()->local_download_running("local_lite"); }));
    EXPECT_FALSE(lite->progress_shown());
    EXPECT_EQ(lite->subtitle(), "Download failed -- click to try again");

    FakeReleaseServer working;
    working.set_assets({{archive_name, archive}});
    ScopedEnv working_api{"VELNO_GITHUB_API_BASE", working.api_base()};
    QTest::mouseClick(lite, Qt::LeftButton, {}, QPoint(40, 10));
    ASSERT_TRUE(ui_until([&] { return !w.models_page()->local_download_running("local_lite"); }))
        << lite->progress_text().toStdString();
    EXPECT_EQ(lite->subtitle(), "Active");
    EXPECT_TRUE(get_local_model_server().is_running_for("local_lite"));
    get_local_model_server().stop();
}

TEST_F(MainWindowTest, AboutAndDonateReachTheController) {
    int abouts = 0;
    std::vector<std::string> opened;
    MainWindowController controller;
    controller.settings = &settings();
    controller.show_about = [&] { ++abouts; };
    MainWindow w(&root_, controller);
    set_browser_opener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    root_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root_));
    settle();
    QTest::mouseClick(w.sidebar()->about_link(), Qt::LeftButton);
    QTest::mouseClick(w.sidebar()->donate_link(), Qt::LeftButton);
    set_browser_opener({});
    EXPECT_EQ(abouts, 1);
    EXPECT_EQ(opened, std::vector<std::string>{DONATE_URL});
}

}  // namespace
}  // namespace velno
