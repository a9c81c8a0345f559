// The first-run gates and start-up's chain of them, with the real settings store and
// the simulated macOS: each window shows only while it is needed, one after the
// other, each bringing the main window out first; and what Settings opens.

#include "ui/first_run/first_run_windows.h"

#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/simulated/simulated_mac_system.h"
#include "platform/simulated/simulated_process_launcher.h"
#include "support/os.h"
#include "support/velno_process.h"
#include "ui/first_run/first_run_test_support.h"
#include "ui/first_run/onboarding_modal.h"
#include "ui/first_run/permissions_modal.h"
#include "ui/main_window.h"
#include "ui/widgets/rounded_button.h"

namespace velno {
namespace {

using testing::FirstRunTest;
using testing::ScopedEnv;
using testing::settle;
using testing::shown_child;

class FirstRunGates : public FirstRunTest {
protected:
    FirstRunGates() {
        app_.settings = &settings_;
        // The program beside this one, where the translations are.
        launcher_->executable = testing::built_programs_dir() / "velno";
    }

    void store(const std::string& app_language, bool onboarding_completed) {
        settings_.set("app_language", app_language);
        settings_.set("onboarding_completed", onboarding_completed);
        ASSERT_TRUE(settings_.save());
    }
    void missing_permissions(bool missing) {
        mac_->trusted_for_accessibility = true;
        mac_->tap_allowed = !missing;
        mac_->microphone = MicrophoneAuthorization::Authorized;
    }
    // The window of the chain on screen now: "picker", "onboarding", "permissions" or "".
    std::string showing() {
        settle();
        std::vector<std::string> shown;
        if (shown_child<LanguagePickerModal>(&main_)) shown.push_back("picker");
        if (shown_child<OnboardingModal>(&main_)) shown.push_back("onboarding");
        if (shown_child<PermissionsModal>(&main_)) shown.push_back("permissions");
        EXPECT_LE(shown.size(), 1u) << "one window at a time";
        return shown.empty() ? "" : shown.front();
    }
    // Removes the open first-run windows without finishing them.
    void discard_windows() {
        for (QDialog* window : main_.findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
            window->setAttribute(Qt::WA_DeleteOnClose, false);
            window->hide();
            delete window;
        }
        set_language("en");
    }
    void run_chain(const char* locale = "de_DE.UTF-8") {
        ScopedEnv lc_all("LC_ALL", locale);
        run_first_run_chain(&main_, app_, [this] {
            ++relaunches_;
            return true;
        });
    }

    std::vector<std::string> reloaded_;
    MainWindowController app_ = [this] {
        MainWindowController app;
        app.reload_hotkey = [this](std::string_view id) { reloaded_.emplace_back(id); };
        app.quit = count_quit_;
        return app;
    }();
    std::shared_ptr<SimulatedMacSystem> mac_ = std::make_shared<SimulatedMacSystem>();
    std::shared_ptr<SimulatedProcessLauncher> launcher_ = std::make_shared<SimulatedProcessLauncher>();
    PlatformOverride services_{{.launcher = launcher_, .mac = mac_}};
    int relaunches_ = 0;
};

TEST_F(FirstRunGates, OnAFirstStartOnMacOsPickerWalkthroughAndPermissionsComeInThatOrder) {
    set_os_override(Os::MacOS);
    missing_permissions(true);
    show_main();
    run_chain();
    ASSERT_EQ(showing(), "picker");

    QTest::mouseClick(shown_child<LanguagePickerModal>(&main_)->continue_button(), Qt::LeftButton);
    ASSERT_EQ(showing(), "onboarding") << "English kept: no restart, the walkthrough follows";
    EXPECT_EQ(relaunches_, 0);

    QTest::keyClick(shown_child<OnboardingModal>(&main_), Qt::Key_Escape);
    ASSERT_EQ(showing(), "permissions");
    EXPECT_EQ(mac_->accessibility_checks.front(), false) << "the gate checks without a prompt";

    // The permissions window's reload rebuilds every hotkey: the controller's reload
    // without an id.
    launcher_->executable = "/usr/local/bin/velno";
    mac_->tap_allowed = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reloaded_.empty(); }, 10000));
    EXPECT_EQ(reloaded_, std::vector<std::string>{""});

    const SettingsManager stored = reread();
    EXPECT_EQ(stored.get_app_language(), "en");
    EXPECT_TRUE(stored.get_onboarding_completed());
}

TEST_F(FirstRunGates, EachGateShowsItsWindowOnlyWhileItIsNeeded) {
    const struct {
        const char* name;
        const char* app_language;
        bool onboarding_completed;
        Os os;
        bool permissions_missing;
        const char* first;  // the window the chain opens first
    } cases[] = {
        {"first start", "", false, Os::Linux, false, "picker"},
        {"languages chosen", "en", false, Os::Linux, false, "onboarding"},
        {"languages chosen in French", "fr", false, Os::Linux, false, "onboarding"},
        {"all done on Linux", "en", true, Os::Linux, false, ""},
        {"on Windows", "en", true, Os::Windows, true, ""},
        {"macOS, permission missing", "en", true, Os::MacOS, true, "permissions"},
        {"macOS, all granted", "en", true, Os::MacOS, false, ""},
    };
    show_main();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_os_override(c.os);
        store(c.app_language, c.onboarding_completed);
        missing_permissions(c.permissions_missing);
        run_chain();
        EXPECT_EQ(showing(), c.first);
        discard_windows();
    }
    // The gates' own answers.
    set_os_override(Os::Linux);
    store("en", true);
    int completions = 0;
    EXPECT_FALSE(maybe_show_language_picker(&main_, app_, [&] { ++completions; }));
    EXPECT_FALSE(maybe_show_onboarding(&main_, app_, [&] { ++completions; }));
    EXPECT_EQ(completions, 0) << "a gate that shows nothing leaves the next step to its caller";
    EXPECT_EQ(showing(), "");
}

TEST_F(FirstRunGates, AFrenchChoiceEndsTheChainWithARelaunch) {
    show_main();
    run_chain("fr_FR.UTF-8");
    ASSERT_EQ(showing(), "picker");
    QTest::mouseClick(shown_child<LanguagePickerModal>(&main_)->continue_button(), Qt::LeftButton);
    EXPECT_EQ(showing(), "") << "no walkthrough in this process";
    EXPECT_EQ(relaunches_, 1);
    EXPECT_EQ(quits_, 1);
    EXPECT_FALSE(reread().get_onboarding_completed());
}

TEST_F(FirstRunGates, AShownWindowBringsAHiddenMainWindowOut) {
    // Hidden as after a start with --minimized and a tray.
    const struct {
        const char* window;
        std::function<void()> gate;
    } cases[] = {
        {"picker",
         [this] {
             ScopedEnv lc_all("LC_ALL", "C");
             EXPECT_TRUE(maybe_show_language_picker(&main_, app_, {}));
         }},
        {"onboarding", [this] { EXPECT_TRUE(maybe_show_onboarding(&main_, app_, {})); }},
        {"permissions",
         [this] {
             set_os_override(Os::MacOS);
             missing_permissions(true);
             maybe_show_permissions_onboarding(&main_, app_);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        main_.hide();
        settle();
        ASSERT_FALSE(main_.isVisible());
        c.gate();
        EXPECT_TRUE(main_.isVisible()) << "out before its window shows";
        EXPECT_EQ(showing(), c.window);
        discard_windows();
    }
    // Nothing to show: the window stays hidden.
    main_.hide();
    store("en", true);
    missing_permissions(false);
    run_chain();
    EXPECT_EQ(showing(), "");
    EXPECT_FALSE(main_.isVisible());
}

TEST_F(FirstRunGates, SettingsOpensTheWalkthroughAndThePermissionsWindowOnRequest) {
    show_main();
    store("en", true);
    int replayed = 0;
    open_onboarding(&main_, settings_, [&] { ++replayed; });
    auto* walkthrough = shown_child<OnboardingModal>(&main_);
    ASSERT_NE(walkthrough, nullptr) << "also when it was finished before";
    for (int i = 0; i < 4; ++i) {
        QTest::mouseClick(walkthrough->next_button(), Qt::LeftButton);
        settle();
    }
    EXPECT_EQ(replayed, 1);
    EXPECT_TRUE(reread().get_onboarding_completed());

    set_os_override(Os::MacOS);
    missing_permissions(true);
    int reloads = 0;
    open_permissions(&main_, [&] { ++reloads; }, settings_, count_quit_);
    auto* permissions = shown_child<PermissionsModal>(&main_);
    ASSERT_NE(permissions, nullptr);
    launcher_->executable = "/Applications/Velno.app/Contents/MacOS/Velno";
    mac_->tap_allowed = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return quits_ > 0; }, 10000));
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(launcher_->starts.size(), 1u);
}

}  // namespace
}  // namespace velno
