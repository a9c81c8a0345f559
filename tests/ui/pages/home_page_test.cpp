// The Home page's shortcut card over a real settings store: each row shows its
// hotkey exactly as stored, follows the settings when refreshed, and explains itself
// on hover.

#include "ui/pages/home_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

#include "store/i18n.h"
#include "store/settings_manager.h"
#include "ui/main_window.h"
#include "ui/sidebar.h"
#include "ui/widgets/scrollable_area.h"
#include "ui/widgets/tooltip.h"
#include "ui/widgets/widget_host.h"

namespace velno {
namespace {

using HomePageTest = testing::WidgetHost;

// The texts of a row's labels, left to right, skipping the icon's place.
std::vector<std::string> row_texts(QWidget* row) {
    std::vector<std::pair<int, std::string>> found;
    for (QLabel* label : row->findChildren<QLabel*>())
        if (!label->text().isEmpty()) found.emplace_back(label->x(), label->text().toStdString());
    std::sort(found.begin(), found.end());
    std::vector<std::string> texts;
    for (auto& [x, text] : found) texts.push_back(text);
    return texts;
}

TEST_F(HomePageTest, EachRowShowsItsTitleAndTheStoredHotkeyUnchanged) {
    const struct {
        const char* key;
        const char* value;
        const char* title;
    } rows[] = {
        {"hotkey_dictate", "Right Alt", "Speech to Text"},
        {"hotkey", "Ctrl+Alt+P", "Proofread"},
        {"hotkey_concise", "Cmd+Ctrl+Option+1", "Concise"},
        {"hotkey_rephrase", "ctrl+alt+r", "Rephrase"},
        {"hotkey_summarize", "Ctrl+Alt+S", "Summarize"},
        {"hotkey_fact_check", "Shift+F9", "Fact Check"},
    };
    {
        SettingsManager writer;
        for (const auto& r : rows) writer.set(r.key, r.value);
        ASSERT_TRUE(writer.save());
    }
    SettingsManager settings;
    auto* page = new HomePage(host_.get(), settings);
    layout_->addWidget(page);
    show_host(700, 600);

    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].title);
        EXPECT_EQ(row_texts(page->row(i)), (std::vector<std::string>{rows[i].title, rows[i].value}));
        EXPECT_GT(page->hotkey_label(i)->x(), page->row(i)->width() / 2) << "the hotkey sits at the far right";
    }
}

TEST_F(HomePageTest, RefreshPicksUpChangedHotkeysAndUntilThenTheOldOnesShow) {
    SettingsManager settings;
    auto* page = new HomePage(host_.get(), settings);
    layout_->addWidget(page);
    show_host(700, 600);
    const std::string before = page->hotkey_label(0)->text().toStdString();
    ASSERT_EQ(before, settings.get_hotkey_dictate());

    settings.set("hotkey_dictate", "Ctrl+Shift+D");
    settings.set("hotkey_fact_check", "Ctrl+Alt+Shift+F");
    EXPECT_EQ(page->hotkey_label(0)->text().toStdString(), before);
    page->refresh();
    EXPECT_EQ(page->hotkey_label(0)->text(), "Ctrl+Shift+D");
    EXPECT_EQ(page->hotkey_label(5)->text(), "Ctrl+Alt+Shift+F");
    EXPECT_EQ(page->hotkey_label(1)->text().toStdString(), settings.get_hotkey()) << "the others stay";
}

TEST_F(HomePageTest, HoveringARowShowsItsDescription) {
    SettingsManager settings;
    auto* page = new HomePage(host_.get(), settings);
    layout_->addWidget(page);
    show_host(700, 600);

    for (std::size_t i : {std::size_t{0}, std::size_t{5}}) {
        auto* tooltip = page->row(i)->findChild<Tooltip*>();
        ASSERT_NE(tooltip, nullptr);
        testing::send_enter(page->row(i));
        ASSERT_TRUE(QTest::qWaitFor([&] { return tooltip->window() != nullptr; }, 5000));
        EXPECT_EQ(tooltip->window()->text().toStdString(), _SHORTCUTS[i].description);
        testing::send_leave(page->row(i));
        EXPECT_EQ(tooltip->window(), nullptr);
    }
}

TEST_F(HomePageTest, TextsFollowTheInterfaceLanguage) {
    set_language("fr");
    SettingsManager settings;
    auto* page = new HomePage(host_.get(), settings);
    layout_->addWidget(page);
    show_host(700, 600);
    set_language("en");

    std::vector<std::string> labels;
    for (QLabel* label : page->findChildren<QLabel*>()) labels.push_back(label->text().toStdString());
    for (const char* french : {"Accueil", "RACCOURCIS", "Dictée vocale", "Vérification des faits"})
        EXPECT_NE(std::find(labels.begin(), labels.end(), french), labels.end()) << french;
}

TEST_F(HomePageTest, EveryLanguageFitsTheNarrowestWindow) {
    SettingsManager settings;
    show_host(MAIN_WINDOW_MIN_WIDTH - SIDEBAR_WIDTH, MAIN_WINDOW_MIN_HEIGHT);
    for (const auto& [code, name] : SUPPORTED_LANGUAGES) {
        set_language(code);
        auto* area = new ScrollableArea(host_.get());
        auto* page = new HomePage(area->inner(), settings);
        area->inner_layout()->addWidget(page, 1);
        layout_->addWidget(area);
        settle();
        EXPECT_EQ(testing::cut_labels(page), std::vector<std::string>{}) << code;
        delete area;
    }
    set_language("en");
}

}  // namespace
}  // namespace velno
