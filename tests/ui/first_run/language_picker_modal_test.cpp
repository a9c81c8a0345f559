// The language picker with the real settings store and the real translation files:
// the language it opens in, what starts ticked, the three-language limit, and what
// Continue, Escape and the title bar's close button store and do next.

#include "ui/first_run/language_picker_modal.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <map>
#include <string>
#include <vector>

#include "desktop/relaunch.h"
#include "platform/services.h"
#include "platform/simulated/simulated_process_launcher.h"
#include "store/i18n.h"
#include "support/velno_process.h"
#include "ui/first_run/first_run_test_support.h"
#include "ui/widgets/rounded_button.h"

namespace velno {
namespace {

using testing::FirstRunTest;
using testing::ScopedEnv;
using testing::settle;

// The base class supplies the main window, the settings store and the callbacks that count quits
// and completions. This class adds a relaunch callback that records the call instead of starting a
// process, so a test can play out a successful or a failed restart inside one program.
class LanguagePicker : public FirstRunTest {
protected:
    // Opens the picker on a system whose locale is `locale`.
    LanguagePickerModal* open(const std::string& locale) {
        // LC_ALL outranks LANG and the other LC_ variables, so the locale of the machine running
        // the tests cannot show through. The picker reads it while it is being constructed.
        ScopedEnv lc_all("LC_ALL", locale);
        // The callback samples the language at the moment of the relaunch, because a look after
        // the click could not tell whether the choice was made before or after it. The returned
        // flag tells the picker whether a new copy started, and so whether it quits directly or
        // explains first.
        auto* picker = new LanguagePickerModal(&main_, settings_, count_quit_, count_completion_, [this] {
            ++relaunches_;
            language_at_relaunch_ = get_language();
            return relaunch_works_;
        });
        // A fatal ASSERT can only be used in a function returning void, so a window that never
        // appears is reported here and the test carries on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(picker));
        settle();
        return picker;
    }
    // A click on the box, where a user clicks: on its tick mark.
    static void click(QCheckBox* box) {
        // Without a point QTest clicks the widget's middle, and in a check box wider than its
        // label that can miss the part that reacts.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        settle();
    }
    // A map compares by code, so the order of SUPPORTED_LANGUAGES does not matter here, but a
    // language added to or dropped from that table makes the comparison fail.
    static std::map<std::string, bool> enabled_states(LanguagePickerModal* picker) {
        std::map<std::string, bool> states;
        for (const auto& [code, name] : SUPPORTED_LANGUAGES) states[code] = picker->check_button(code)->isEnabled();
        return states;
    }
    // The codes come out in the order of SUPPORTED_LANGUAGES, not in the order they were clicked,
    // and the expected lists have to follow that order.
    static std::vector<std::string> ticked(LanguagePickerModal* picker) {
        std::vector<std::string> codes;
        for (const auto& [code, name] : SUPPORTED_LANGUAGES)
            if (picker->check_button(code)->isChecked()) codes.push_back(code);
        return codes;
    }

    // GoogleTest builds a new fixture for each test, so this starts at zero every time, but it
    // adds up over the cases looped through inside one test.
    int relaunches_ = 0;
    // Set to false before the click on Continue to play a restart that fails.
    bool relaunch_works_ = true;
    // Stays empty until the relaunch callback has run.
    std::string language_at_relaunch_;
};

// A locale without an offered translation falls back to English: de_DE gives English texts and
// only "en" ticked, as does the plain C locale, while zh_CN gives Chinese texts and ticks "zh" as
// well.
TEST_F(LanguagePicker, ItSpeaksTheSystemsLanguageAndTicksItBesideEnglish) {
    show_main();
    const struct {
        const char* locale;
        const char* title;
        const char* continue_text;
        std::vector<std::string> ticked;
    } cases[] = {
        {"fr_FR.UTF-8", "Choisissez vos langues", "Continuer", {"en", "fr"}},
        {"de_DE.UTF-8", "Choose your languages", "Continue", {"en"}},
        {"zh_CN.UTF-8", "选择你的语言", "继续", {"en", "zh"}},
        {"C", "Choose your languages", "Continue", {"en"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        LanguagePickerModal* picker = open(c.locale);
        EXPECT_EQ(picker->windowTitle().toStdString(), c.title);
        EXPECT_EQ(picker->continue_button()->text().toStdString(), c.continue_text);
        EXPECT_EQ(ticked(picker), c.ticked);
        EXPECT_FALSE(picker->check_button("en")->isEnabled()) << "English can never be unticked";
        // Native names, whatever the language shown.
        EXPECT_EQ(picker->check_button("fr")->text().toStdString(), "Français");
        EXPECT_EQ(picker->check_button("ru")->text().toStdString(), "Русский");
        EXPECT_EQ(picker->parentWidget(), &main_);
        EXPECT_EQ(picker->windowModality(), Qt::ApplicationModal);
        // Equal minimum and maximum sizes are how Qt expresses a fixed size.
        EXPECT_EQ(picker->minimumSize(), picker->maximumSize()) << "not resizable";
        EXPECT_EQ(picker->width(), LanguagePickerModal::WIDTH);
        // The window is hidden rather than closed because closing counts as a choice: it would
        // store the languages and, for French, ask for a relaunch. With the delete-on-close flag
        // off, the delete below is the only one.
        picker->setAttribute(Qt::WA_DeleteOnClose, false);
        picker->hide();
        delete picker;
        // Opening the picker switched the language of the whole process, so it is put back before
        // the next case.
        set_language("en");
    }
}

// English counts towards the limit, so two more ticks fill it. The ticked boxes other than English
// stay enabled at the limit, otherwise the user could not take a choice back.
TEST_F(LanguagePicker, AtThreeLanguagesTheOtherBoxesAreDisabledUntilOneIsUnticked) {
    show_main();
    // The state for fewer than three ticks. English is disabled even here, because it can never be
    // unticked.
    const std::map<std::string, bool> all_open{{"en", false}, {"fr", true}, {"zh", true}, {"es", true},
                                               {"id", true},  {"pt", true}, {"ru", true}};
    // Traced for de_DE with clicks on "zh" and "pt": English is ticked at the start, the clicks
    // make three, and "fr", "es", "id" and "ru" become disabled. A further click on "ru" leaves
    // both the ticks and the enabled states as they were.
    const struct {
        const char* locale;
        std::vector<std::string> clicks;
        std::vector<std::string> ticked;
        std::map<std::string, bool> enabled;
    } cases[] = {
        // French detected: one more makes three.
        {"fr_FR.UTF-8", {}, {"en", "fr"}, all_open},
        {"fr_FR.UTF-8",
         {"ru"},
         {"en", "fr", "ru"},
         {{"en", false}, {"fr", true}, {"zh", false}, {"es", false}, {"id", false}, {"pt", false}, {"ru", true}}},
        {"fr_FR.UTF-8", {"ru", "fr"}, {"en", "ru"}, all_open},
        // German is not offered: English alone, two more to the limit.
        {"de_DE.UTF-8", {"zh"}, {"en", "zh"}, all_open},
        {"de_DE.UTF-8",
         {"zh", "pt"},
         {"en", "zh", "pt"},
         {{"en", false}, {"fr", false}, {"zh", true}, {"es", false}, {"id", false}, {"pt", true}, {"ru", false}}},
        // The detected language unticked frees a place.
        {"fr_FR.UTF-8", {"fr"}, {"en"}, all_open},
        // A click on a disabled box changes nothing.
        {"de_DE.UTF-8",
         {"zh", "pt", "ru"},
         {"en", "zh", "pt"},
         {{"en", false}, {"fr", false}, {"zh", true}, {"es", false}, {"id", false}, {"pt", true}, {"ru", false}}},
    };
    for (const auto& c : cases) {
        // The locales repeat in the table, so the number of clicks helps to tell the cases apart
        // in a failure message.
        SCOPED_TRACE(std::string(c.locale) + " clicks " + std::to_string(c.clicks.size()));
        LanguagePickerModal* picker = open(c.locale);
        // The order of the clicks matters: "ru" before "fr" first reaches the limit with en, fr
        // and ru, then unticks French and opens the other boxes again.
        for (const auto& code : c.clicks) click(picker->check_button(code));
        EXPECT_EQ(ticked(picker), c.ticked);
        EXPECT_EQ(enabled_states(picker), c.enabled);
        picker->setAttribute(Qt::WA_DeleteOnClose, false);
        picker->hide();
        delete picker;
        set_language("en");
    }
}

// When the interface language is not English, the running program cannot simply go on to the next
// first-run step. The choice is stored, a new copy is asked for and this one quits, so the
// completion callback must stay silent.
TEST_F(LanguagePicker, ContinueWithFrenchStoresItRelaunchesAndQuitsWithoutCompleting) {
    show_main();
    QPointer<LanguagePickerModal> picker = open("fr_FR.UTF-8");  // it deletes itself on closing
    QTest::mouseClick(picker->continue_button(), Qt::LeftButton);
    settle();

    EXPECT_EQ(relaunches_, 1);
    EXPECT_EQ(language_at_relaunch_, "fr") << "stored before the relaunch, nothing switched back";
    EXPECT_EQ(quits_, 1) << "the program quits through the controller";
    EXPECT_EQ(completions_, 0) << "the chain ends here";
    // Both outcomes are fine: the QPointer is null once the window has been destroyed, and until
    // then the window must at least be hidden. A plain pointer could dangle here.
    EXPECT_TRUE(!picker || !picker->isVisible());
    // The check asks the manager that reread() returns, not settings_, which the picker itself was
    // given.
    const SettingsManager stored = reread();
    EXPECT_EQ(stored.get_app_language(), "fr");
    EXPECT_EQ(stored.get_enabled_languages(), (std::vector<std::string>{"en", "fr"}));
}

// Ticking a language does not make it the interface language. With "fr" unticked and "zh" ticked
// on a French system the interface becomes English, not Chinese, so no restart is needed. The
// cases share one store: the first leaves en, es and ru in it, yet the second ends with "en"
// alone, so the ticks come from the locale and not from an earlier choice.
TEST_F(LanguagePicker, EnglishAsTheInterfaceCompletesWithoutRelaunch) {
    show_main();
    const struct {
        const char* locale;
        std::vector<std::string> clicks;
        std::vector<std::string> enabled;
    } cases[] = {
        {"de_DE.UTF-8", {"es", "ru"}, {"en", "es", "ru"}},
        {"fr_FR.UTF-8", {"fr"}, {"en"}},  // the detected language unticked
        {"fr_FR.UTF-8", {"fr", "zh"}, {"en", "zh"}},
        {"en_GB.UTF-8", {}, {"en"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // Only this counter is reset. The relaunch and quit counters must stay at zero through all
        // the cases together.
        completions_ = 0;
        QPointer<LanguagePickerModal> picker = open(c.locale);  // it deletes itself on closing
        for (const auto& code : c.clicks) click(picker->check_button(code));
        QTest::mouseClick(picker->continue_button(), Qt::LeftButton);
        settle();
        EXPECT_EQ(completions_, 1);
        EXPECT_EQ(relaunches_, 0);
        EXPECT_EQ(quits_, 0);
        // On a French system the picker itself was shown in French, so unticking French has to
        // switch the running program back. That is why this loop needs no set_language of its own.
        EXPECT_EQ(get_language(), "en") << "the interface is English again";
        EXPECT_TRUE(!picker || !picker->isVisible());
        const SettingsManager stored = reread();
        EXPECT_EQ(stored.get_app_language(), "en");
        EXPECT_EQ(stored.get_enabled_languages(), c.enabled);
    }
}

TEST_F(LanguagePicker, TheTitleBarsCloseButtonAndEscapeStoreTheChoiceLikeContinue) {
    show_main();
    const struct {
        const char* how;
        std::function<void(LanguagePickerModal*)> leave;
    } cases[] = {
        // What the window manager's close button sends.
        {"title bar", [](LanguagePickerModal* picker) { picker->close(); }},
        {"Escape", [](LanguagePickerModal* picker) { QTest::keyClick(picker, Qt::Key_Escape); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        completions_ = 0;
        QPointer<LanguagePickerModal> picker = open("de_DE.UTF-8");  // it deletes itself on closing
        // Indonesian is not ticked by default on a German system, so finding it in the store
        // proves that the user's choice was saved and not just the starting state.
        click(picker->check_button("id"));
        c.leave(picker);
        settle();
        EXPECT_TRUE(!picker || !picker->isVisible());
        EXPECT_EQ(completions_, 1) << "once, though closing runs through more than one path";
        const SettingsManager stored = reread();
        EXPECT_EQ(stored.get_app_language(), "en");
        EXPECT_EQ(stored.get_enabled_languages(), (std::vector<std::string>{"en", "id"}));
    }
    // Closed by the title bar with French kept: the same relaunch as Continue.
    LanguagePickerModal* picker = open("fr_FR.UTF-8");
    // The window may be gone after this call, so the plain pointer is not used again.
    picker->close();
    settle();
    // The counter was not reset after the loop, so a value of one also shows that the two English
    // endings above asked for no relaunch.
    EXPECT_EQ(relaunches_, 1);
    EXPECT_EQ(quits_, 1);
    EXPECT_EQ(reread().get_app_language(), "fr");
}

// The picker is built without a relaunch callback here, so its default one runs and reaches the
// process launcher through the platform services.
TEST_F(LanguagePicker, TheProgramsOwnRelaunchStartsItAgainWithItsArguments) {
    show_main();
    auto launcher = std::make_shared<SimulatedProcessLauncher>();
    // The program beside this one: the translations are found next to it.
    const std::string velno = (testing::built_programs_dir() / "velno").string();
    launcher->executable = velno;
    launcher->own_arguments = {"--minimized"};
    // In place before the picker is used, so the relaunch is recorded by the simulated launcher
    // and no real process starts.
    PlatformOverride services({.launcher = launcher});
    LanguagePickerModal* picker;
    {
        // The locale is needed only while the constructor runs, so the variable is restored right
        // after it.
        ScopedEnv lc_all("LC_ALL", "es_ES.UTF-8");
        picker = new LanguagePickerModal(&main_, settings_, count_quit_, count_completion_);
    }
    // Copied before the click, because the window may no longer exist when the title is compared.
    const std::string picker_title = picker->windowTitle().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
    QTest::mouseClick(picker->continue_button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(launcher->starts, (std::vector<SimulatedProcessLauncher::Start>{{velno, {"--minimized"}}}));
    EXPECT_EQ(picker_title, "Elige tus idiomas");
    EXPECT_TRUE(std::filesystem::exists(relaunch_marker_file())) << "the new copy waits for this one's lock";
    EXPECT_EQ(quits_, 1);
    EXPECT_EQ(reread().get_app_language(), "es");
}

// A failed relaunch must not lose the choice: it stays stored, the message box explains the
// situation, and the quit is held back until the box is answered.
TEST_F(LanguagePicker, WhenNoNewCopyCanStartTheUserIsToldAndTheProgramQuits) {
    show_main();
    relaunch_works_ = false;
    LanguagePickerModal* picker = open("ru_RU.UTF-8");
    QTest::mouseClick(picker->continue_button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(relaunches_, 1);
    EXPECT_EQ(quits_, 0) << "not before the user has read why";
    // The search goes through all descendants of the main window by object name, so the picker has
    // to give the box exactly this name.
    auto* box = main_.findChild<QMessageBox*>("language_restart_box");
    // Fatal, because the lines below dereference the box.
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle().toStdString(), "Перезапуск Velno") << "in the language just chosen";
    EXPECT_EQ(reread().get_app_language(), "ru") << "the next start shows the choice";
    box->button(QMessageBox::Ok)->click();
    settle();
    EXPECT_EQ(quits_, 1);
    EXPECT_EQ(completions_, 0);
}

}  // namespace
}  // namespace velno
