// The Settings page over a real settings store in the temporary HOME: what each
// control shows, that every change is stored and saved at once, the hotkey rules,
// the language restart question, launch at login against the real autostart folder,
// and the notice when the settings file cannot be written.

#include "ui/pages/settings_page.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/autostart.h"
#include "desktop/hotkeys/shared_listener.h"
#include "store/i18n.h"
#include "store/settings_manager.h"
#include "support/wait_until.h"
#include "ui/widgets/card_group.h"
#include "ui/widgets/hotkey_capture_box.h"
#include "ui/widgets/rounded_button.h"
#include "ui/widgets/rounded_dropdown.h"
#include "ui/widgets/toggle_switch.h"
#include "ui/widgets/transient_notice.h"
#include "ui/widgets/widget_host.h"

namespace velno {
namespace {

namespace fs = std::filesystem;

// SetUp builds no page here: a test calls open() with the settings it needs. The page's callbacks
// just count or record, so a test can check a relaunch or quit without one happening.
class SettingsPageTest : public testing::WidgetHost {
protected:
    void TearDown() override {
        // The page works on *settings_, so the host and the page in it are destroyed here while
        // the store still exists. The pointer is cleared first because it would dangle.
        page_ = nullptr;
        host_.reset();
        set_language("en");
        WidgetHost::TearDown();
    }

    // Writes `values` to config.json, then builds the page over a fresh store of it.
    void open(const std::vector<std::pair<std::string, json>>& values = {}) {
        {
            // The writer lives in its own block and is gone before settings_ is made, so the page
            // sees what the file holds and not values left in memory.
            SettingsManager writer;
            for (const auto& [key, value] : values) writer.set(key, value);
            // This leaves open() but not the test, which is why callers wrap the call in
            // ASSERT_NO_FATAL_FAILURE; otherwise they would go on with a null or stale page_.
            ASSERT_TRUE(writer.save());
        }
        // This destroys the previous store. A test that calls open() again must replace host_
        // first, so that the old page is gone before the store it refers to.
        settings_ = std::make_unique<SettingsManager>();
        page_ = new SettingsPage(host_.get(), *settings_,
                                 {.reload_hotkey = [this](std::string_view id) { reloads_.emplace_back(id); },
                                  .quit_app = [this] { ++quits_; },
                                  .open_onboarding = [this] { ++onboardings_; },
                                  .open_permissions = [this] { ++permission_windows_; },
                                  .relaunch_app =
                                      [this] {
                                          ++relaunches_;
                                          // The answer tells the page whether a new copy was
                                          // started, and so whether it may quit this one.
                                          return relaunch_works_;
                                      }});
        layout_->addWidget(page_);
        show_host(760, 1300);
    }

    // What a fresh store reads from the file: what survives a restart.
    static json saved(const std::string& key) { return SettingsManager().get(key); }
    std::string shown(const std::string& setting) const { return page_->dropdown(setting)->value().toStdString(); }
    QMessageBox* answer_box() {
        // The box may open some time after the action that causes it, so this waits. The result
        // can still be null; callers check it before use.
        testing::wait_until([&] { return page_->message_box() != nullptr; });
        return page_->message_box();
    }
    void click(QMessageBox* box, QMessageBox::StandardButton which) {
        ASSERT_NE(box, nullptr);
        box->button(which)->click();
        // The page's reaction to the answer may be queued, so events are processed before the
        // caller checks its effects.
        QApplication::processEvents();
    }

    std::unique_ptr<SettingsManager> settings_;
    SettingsPage* page_ = nullptr;
    std::vector<std::string> reloads_;
    int quits_ = 0;
    int onboardings_ = 0;
    int permission_windows_ = 0;
    int relaunches_ = 0;
    bool relaunch_works_ = true;
};

TEST_F(SettingsPageTest, TheAppLanguageRowExistsOnlyWithMoreThanOneLanguageEnabled) {
    // "de" is dropped for want of an interface, which leaves one language and no row. The last
    // case is stored as ru, en, fr but listed as English, Français, Русский, so the order comes
    // from the supported languages and not from the file.
    const struct {
        std::vector<std::string> enabled;
        std::size_t speech_rows;
        std::vector<std::string> languages;
    } cases[] = {
        {{"en"}, 3, {}},
        {{"en", "de"}, 3, {}},  // a code Velno has no interface for is no choice
        {{"ru", "en", "fr"}, 4, {"English", "Français", "Русский"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.enabled.size());
        // A new host per case destroys the page of the case before. layout_ belonged to the old
        // host, so it has to be made anew before open() uses it.
        host_ = std::make_unique<QWidget>();
        apply_theme(host_.get());
        layout_ = new QVBoxLayout(host_.get());
        ASSERT_NO_FATAL_FAILURE(open({{"enabled_languages", c.enabled}}));
        EXPECT_EQ(page_->speech_group()->row_count(), static_cast<int>(c.speech_rows));
        RoundedDropdown* languages = page_->dropdown("app_language");
        // dropdown() gives null for a row that was not built, so that is the expected answer here
        // and not a failure.
        if (c.languages.empty()) {
            EXPECT_EQ(languages, nullptr);
            continue;
        }
        ASSERT_NE(languages, nullptr);
        std::vector<std::string> names;
        for (const QString& name : languages->values()) names.push_back(name.toStdString());
        EXPECT_EQ(names, c.languages) << "native names in the supported order";
        EXPECT_EQ(languages->value(), "English") << "no stored language reads as English";
    }
}

TEST_F(SettingsPageTest, DropdownsShowTheLabelOfTheStoredValueOrTheirDefaultAndTouchNoFile) {
    // Known values show their label: 0 is "Forever", 365 is "365 Days". Values outside the choices
    // fall back to the setting's default: 14 shows "30 Days", "shouty" shows "Standard", and the
    // number 3, not even a string, shows "Toggle + Push-to-talk".
    const struct {
        const char* setting;
        json stored;
        const char* shown;
    } cases[] = {
        {"history_retention_days", 0, "Forever"},        {"history_retention_days", 14, "30 Days"},
        {"history_retention_days", 365, "365 Days"},     {"rephrase_tone", "formal", "Formal"},
        {"rephrase_tone", "shouty", "Standard"},         {"dictation_mode", "toggle", "Toggle"},
        {"dictation_mode", 3, "Toggle + Push-to-talk"},  {"dictation_language", "Korean", "Korean"},
        {"dictation_language", "Klingon", "Auto"},
    };
    std::vector<std::pair<std::string, json>> values;
    for (const auto& c : cases) {
        SettingsManager writer;
        writer.set(c.setting, c.stored);
        ASSERT_TRUE(writer.save());
        SettingsManager settings;
        // Declared after its store, so it is destroyed first at the end of each round.
        SettingsPage page(host_.get(), settings, {});
        EXPECT_EQ(page.dropdown(c.setting)->value().toStdString(), c.shown) << c.setting << " = " << c.stored;
        // With 14 stored and "30 Days" on show, the file must still say 14 after the page was
        // built.
        EXPECT_EQ(saved(c.setting), c.stored) << "showing a default does not rewrite the file";
    }
}

TEST_F(SettingsPageTest, EveryPickAndSwitchIsStoredAndSavedAtOnce) {
    ASSERT_NO_FATAL_FAILURE(
        open({{"auto_paste", true}, {"minimize_to_tray", false}, {"dictation_auto_fix_grammar", false}}));
    const struct {
        const char* setting;
        const char* label;
        json value;
    } picks[] = {
        {"dictation_mode", "Push-to-talk", "push_to_talk"},  {"dictation_language", "Indonesian", "Indonesian"},
        {"rephrase_tone", "Barbaric", "barbaric"},           {"history_retention_days", "90 Days", 90},
        {"history_retention_days", "Forever", 0},
    };
    for (const auto& p : picks) {
        page_->dropdown(p.setting)->pick(QString::fromUtf8(p.label));
        // The store in memory and the file are checked apart: a pick that changed the store but
        // was not saved would pass here and fail on the next line.
        EXPECT_EQ(settings_->get(p.setting), p.value) << p.label;
        EXPECT_EQ(saved(p.setting), p.value) << p.label;
    }

    const struct {
        const char* setting;
        bool after;
    } switches[] = {{"auto_paste", false}, {"minimize_to_tray", true}, {"dictation_auto_fix_grammar", true}};
    for (const auto& s : switches) {
        QTest::mouseClick(page_->toggle(s.setting), Qt::LeftButton);
        EXPECT_EQ(saved(s.setting), s.after) << s.setting;
    }
}

TEST_F(SettingsPageTest, TheDropdownsSpeakTheInterfaceLanguageAndStoreTheSameValues) {
    set_language("fr");
    ASSERT_NO_FATAL_FAILURE(open({{"history_retention_days", 0}}));
    EXPECT_EQ(shown("history_retention_days"), t("Forever"));
    EXPECT_NE(shown("history_retention_days"), "Forever") << "the French file translates it";
    // The pick uses the French label, yet "formal" is stored. Labels follow the language and
    // stored values don't, so a settings file keeps its meaning when the language changes.
    page_->dropdown("rephrase_tone")->pick(QString::fromStdString(t("Formal")));
    EXPECT_EQ(saved("rephrase_tone"), "formal");
}

TEST_F(SettingsPageTest, ACapturedHotkeyIsStoredAndReloadedOnlyWhenItChanges) {
    ASSERT_NO_FATAL_FAILURE(open({{"hotkey", "Ctrl+Alt+p"}, {"hotkey_concise", "Ctrl+Alt+c"}}));
    // Qt gives keyboard focus within the active window, so the host is activated before the box is
    // clicked.
    activate_host();
    HotkeyCaptureBox* proofread = page_->hotkey_box("proofread");
    // Plays a whole capture: a click starts recording, the modifiers go down before the key and
    // come up after it. It must start from an idle box, as the click is what begins the recording.
    auto record = [&](Qt::Key key) {
        QTest::mouseClick(proofread, Qt::LeftButton);
        EXPECT_TRUE(SharedListener::instance().suspended()) << "no hotkey fires while the box records";
        QTest::keyPress(proofread, Qt::Key_Control);
        QTest::keyPress(proofread, Qt::Key_Alt);
        QTest::keyClick(proofread, key, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyRelease(proofread, Qt::Key_Alt);
        QTest::keyRelease(proofread, Qt::Key_Control);
    };

    // Ctrl+Alt+P is what "hotkey" already holds. Recording ends and the listener resumes, but
    // nothing has changed, so no reload is asked for.
    record(Qt::Key_P);
    EXPECT_FALSE(SharedListener::instance().suspended());
    EXPECT_TRUE(reloads_.empty()) << "the stored combination again";

    // Ctrl+Alt+C belongs to hotkey_concise. The refusal keeps both the recording and the
    // listener's suspension going until Escape ends them and brings back the old value.
    record(Qt::Key_C);
    EXPECT_TRUE(proofread->recording()) << "Concise's combination is refused, the box goes on recording";
    EXPECT_EQ(proofread->display_text().toStdString(), "Already used by Concise");
    EXPECT_TRUE(SharedListener::instance().suspended());
    QTest::keyClick(proofread, Qt::Key_Escape);
    EXPECT_FALSE(SharedListener::instance().suspended());
    EXPECT_EQ(saved("hotkey"), "Ctrl+Alt+p");
    EXPECT_EQ(proofread->value(), "Ctrl+Alt+p");
    EXPECT_TRUE(reloads_.empty());

    record(Qt::Key_K);
    EXPECT_EQ(saved("hotkey"), "Ctrl+Alt+k");
    // One entry for the whole test: the repeated and the refused combination added none. The
    // callback gets the action's id "proofread", not the setting's key "hotkey".
    EXPECT_EQ(reloads_, std::vector<std::string>{"proofread"});
}

TEST_F(SettingsPageTest, RefreshShowsHotkeysChangedElsewhere) {
    ASSERT_NO_FATAL_FAILURE(open());
    settings_->set("hotkey_fact_check", "Ctrl+Shift+<f9>");
    // The page does not watch the store, so a hotkey set behind its back stays unseen until
    // refresh() reads it again.
    EXPECT_NE(page_->hotkey_box("fact_check")->value(), "Ctrl+Shift+<f9>");
    page_->refresh();
    EXPECT_EQ(page_->hotkey_box("fact_check")->value(), "Ctrl+Shift+<f9>");
}

TEST_F(SettingsPageTest, PickingTheLanguageInForceAsksNothing) {
    ASSERT_NO_FATAL_FAILURE(open({{"enabled_languages", {"en", "fr"}}, {"app_language", "fr"}}));
    page_->dropdown("app_language")->pick(QStringLiteral("Français"));
    // A question that was merely queued would get its chance to open here; without this, the null
    // check could pass too early.
    QApplication::processEvents();
    EXPECT_EQ(page_->message_box(), nullptr);
    EXPECT_EQ(relaunches_, 0);
}

TEST_F(SettingsPageTest, NoToTheRestartQuestionStoresTheOldLanguageAgain) {
    // No language stored yet: the old one is "en".
    ASSERT_NO_FATAL_FAILURE(open({{"enabled_languages", {"en", "ru"}}}));
    page_->dropdown("app_language")->pick(QStringLiteral("Русский"));
    QMessageBox* question = answer_box();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowTitle(), "Restart to apply?");
    EXPECT_EQ(saved("app_language"), "ru") << "stored before the question";
    // The new language was saved before the question, so No has to undo it: "en" goes back into
    // the store, the file and the dropdown.
    ASSERT_NO_FATAL_FAILURE(click(question, QMessageBox::No));
    EXPECT_EQ(settings_->get_app_language(), "en");
    EXPECT_EQ(saved("app_language"), "en");
    EXPECT_EQ(shown("app_language"), "English");
    EXPECT_EQ(relaunches_, 0);
    EXPECT_EQ(quits_, 0);
}

TEST_F(SettingsPageTest, YesRelaunchesAndQuitsButAFailedRelaunchKeepsThisCopyRunning) {
    for (const bool works : {true, false}) {
        SCOPED_TRACE(works);
        relaunch_works_ = works;
        // Both rounds run in one fixture, so the counts of the first would add to those of the
        // second.
        relaunches_ = quits_ = 0;
        host_ = std::make_unique<QWidget>();
        apply_theme(host_.get());
        layout_ = new QVBoxLayout(host_.get());
        // app_language is written back to "en" on purpose. The first round left "fr" in the file,
        // and picking the language in force would raise no question in the second.
        ASSERT_NO_FATAL_FAILURE(open({{"enabled_languages", {"en", "fr"}}, {"app_language", "en"}}));
        page_->dropdown("app_language")->pick(QStringLiteral("Français"));
        ASSERT_NO_FATAL_FAILURE(click(answer_box(), QMessageBox::Yes));
        EXPECT_EQ(relaunches_, 1);
        EXPECT_EQ(saved("app_language"), "fr") << "the next start speaks French either way";
        // Quitting after a failed relaunch would leave the user with no running copy, so the page
        // stays and explains itself in a second box.
        EXPECT_EQ(quits_, works ? 1 : 0);
        if (!works) {
            QMessageBox* warning = answer_box();
            ASSERT_NE(warning, nullptr);
            EXPECT_TRUE(warning->text().contains("could not restart")) << warning->text().toStdString();
        }
    }
}

TEST_F(SettingsPageTest, LaunchAtStartupFollowsTheSystemAndWarnsWhenItCannotRegister) {
    ASSERT_NO_FATAL_FAILURE(open());
    ToggleSwitch* launch = page_->toggle("launch_at_startup");
    // The clicks below depend on the switch being off at the start: had it been on, the first
    // click would remove the entry instead of creating it.
    ASSERT_FALSE(launch->variable()->get());
    QTest::mouseClick(launch, Qt::LeftButton);
    EXPECT_TRUE(fs::exists(linux_autostart_entry()));
    EXPECT_EQ(page_->message_box(), nullptr);
    // refresh() reads the state from the system again, so a switch that is still on means the
    // entry was really registered.
    page_->refresh();
    EXPECT_TRUE(launch->variable()->get());

    // The autostart entry removed outside the program: the switch follows the system.
    fs::remove(linux_autostart_entry());
    page_->refresh();
    EXPECT_FALSE(launch->variable()->get());
    EXPECT_EQ(saved("launch_at_startup"), true) << "the stored setting is not what the switch shows";

    // A file where the autostart folder belongs: registering fails.
    fs::remove_all(linux_autostart_entry().parent_path());
    // With a plain file at the folder's path, neither the folder nor an entry in it can be
    // created. The switch is off at this point, so the click is an attempt to register.
    std::ofstream(linux_autostart_entry().parent_path()) << "not a folder";
    QTest::mouseClick(launch, Qt::LeftButton);
    QMessageBox* warning = answer_box();
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->windowTitle(), "Warning");
    EXPECT_EQ(warning->text(), "Could not update the launch-at-startup setting for this operating system. Other "
                               "settings were still saved.");
    EXPECT_TRUE(launch->variable()->get()) << "the switch keeps the new state until the page is shown again";
    page_->refresh();
    EXPECT_FALSE(launch->variable()->get());
}

TEST_F(SettingsPageTest, AChangeThatCannotBeSavedIsKeptInMemoryAndTheUserIsTold) {
    ASSERT_NO_FATAL_FAILURE(open());
    // No notice exists before the failing change, so the one found later was caused by it.
    EXPECT_EQ(TransientNotice::of(page_), nullptr);
    // A file where the configuration folder belongs: no write can succeed, not even as root.
    const fs::path folder = SettingsManager::config_file().parent_path();
    fs::remove_all(folder);
    std::ofstream(folder) << "not a folder";

    page_->dropdown("rephrase_tone")->pick(QStringLiteral("Casual"));
    // The failed save does not roll the value back: the store goes on with "casual", which is what
    // the notice means by lasting until the program quits.
    EXPECT_EQ(settings_->get_rephrase_tone(), "casual");
    TransientNotice* notice = TransientNotice::of(page_);
    ASSERT_NE(notice, nullptr);
    // The window is made shorter while the notice is up; it has to stay visible through the new
    // layout.
    host_->resize(760, 700);
    QApplication::processEvents();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), "Could not save your settings. This change lasts only until Velno quits.");
    EXPECT_EQ(QApplication::focusWidget() == notice, false) << "the notice takes no focus";
    fs::remove(folder);
}

TEST_F(SettingsPageTest, ReplayOpensTheWalkthroughAndThePermissionsRowIsForMacosOnly) {
    ASSERT_NO_FATAL_FAILURE(open());
    QTest::mouseClick(page_->replay_button(), Qt::LeftButton);
    EXPECT_EQ(onboardings_, 1);
    EXPECT_EQ(page_->permissions_button(), nullptr);

    // The override comes before the second page is built. The first page, opened without it, has
    // no permissions button.
    set_os_override(Os::MacOS);
    SettingsManager settings;
    SettingsPage mac_page(host_.get(), settings, {.open_permissions = [this] { ++permission_windows_; }});
    ASSERT_NE(mac_page.permissions_button(), nullptr);
    // Qt keeps a child hidden when it is created under a parent that is already visible. This page
    // is in no layout that would show it, so it is shown by hand before the click.
    mac_page.show();
    QTest::mouseClick(mac_page.permissions_button(), Qt::LeftButton);
    EXPECT_EQ(permission_windows_, 1);
}

}  // namespace
}  // namespace velno
