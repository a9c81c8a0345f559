// The macOS permissions window on the simulated macOS: what each row shows for each
// permission state, what its button asks of the system, the poll that notices a
// permission granted in System Settings, the finish 1.2 s after all three are granted
// (a new copy from an application bundle, the hotkeys restarted otherwise), and that
// closing the window first cancels it.

#include "ui/first_run/permissions_modal.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "desktop/hotkeys/listener.h"
#include "desktop/macos_aids.h"
#include "platform/services.h"
#include "platform/simulated/simulated_keyboard.h"
#include "platform/simulated/simulated_mac_system.h"
#include "platform/simulated/simulated_process_launcher.h"
#include "support/log_capture.h"
#include "support/os.h"
#include "ui/first_run/first_run_test_support.h"
#include "ui/widgets/rounded_button.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using testing::FirstRunTest;
using testing::LogCapture;
using testing::press;
using testing::settle;
using Start = SimulatedProcessLauncher::Start;

// The relaunch must find the bundle from this path: cutting the last three parts, Contents, MacOS
// and Velno, leaves /Applications/Velno.app, which the relaunch test expects to be opened.
constexpr const char* BUNDLE_EXECUTABLE = "/Applications/Velno.app/Contents/MacOS/Velno";

// The window talks to simulated system services that the fixture keeps hold of, so a test can
// change a permission while the window is open and read afterwards what was asked of the system or
// started.
class Permissions : public FirstRunTest {
protected:
    // Runs after the members below are built and before the test body, so every window opened by a
    // test sees macOS.
    Permissions() { set_os_override(Os::MacOS); }

    // A missing microphone permission is set to "not determined", meaning the user was never
    // asked. A refusal behaves differently, so the test that needs one sets Denied itself. Input
    // Monitoring is represented by whether a keyboard tap is allowed.
    void grant(bool accessibility, bool input_monitoring, bool microphone) {
        mac_->trusted_for_accessibility = accessibility;
        mac_->tap_allowed = input_monitoring;
        mac_->microphone = microphone ? MicrophoneAuthorization::Authorized : MicrophoneAuthorization::NotDetermined;
    }
    // The first callback stands for rebuilding the program's hotkeys and only counts its calls.
    // The quit callback comes from the base class.
    PermissionsModal* open() {
        auto* window = new PermissionsModal(
            &main_, [this] { ++reloads_; }, settings_, count_quit_);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        settle();
        return window;
    }
    static std::string text(QLabel* label) { return label->text().toStdString(); }
    static std::string text(RoundedButton* button) { return button->text().toStdString(); }
    // Reads the button's own state, which is what this kind of button uses to show that it can be
    // pressed.
    static bool enabled(RoundedButton* button) { return button->state() == ButtonState::Normal; }

    std::shared_ptr<SimulatedMacSystem> mac_ = std::make_shared<SimulatedMacSystem>();
    std::shared_ptr<SimulatedProcessLauncher> launcher_ = std::make_shared<SimulatedProcessLauncher>();
    // Members are initialised in the order they are declared, so this one has to stay below the
    // launcher and the system it is built from.
    PlatformOverride services_{{.launcher = launcher_, .mac = mac_}};
    int reloads_ = 0;
};

// No case grants all three permissions, because then the window would show its confirmation, stop
// polling and prepare to finish.
TEST_F(Permissions, EachRowShowsItsStateAndTheMissingOnesOfferTheirButton) {
    show_main();
    const struct {
        bool accessibility, input_monitoring, microphone;
    } cases[] = {{false, false, false}, {true, false, false}, {false, true, true}, {true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.accessibility) + std::to_string(c.input_monitoring) +
                     std::to_string(c.microphone));
        grant(c.accessibility, c.input_monitoring, c.microphone);
        PermissionsModal* window = open();
        // The microphone comes second here but last in the cases and in grant(), so the values
        // must be matched by name and not by position.
        const struct {
            const PermissionsModal::Row& row;
            bool granted;
            const char* button;
        } rows[] = {
            {window->accessibility_row(), c.accessibility, "Grant Access"},
            {window->microphone_row(), c.microphone, "Grant Access"},
            {window->input_monitoring_row(), c.input_monitoring, "Open Settings"},
        };
        for (const auto& r : rows) {
            EXPECT_EQ(text(r.row.status), r.granted ? "Granted" : "Not granted");
            EXPECT_EQ(text(r.row.button), r.granted ? "Granted ✓" : r.button);
            EXPECT_EQ(enabled(r.row.button), !r.granted);
        }
        EXPECT_EQ(text(window->confirmation()), "");
        EXPECT_EQ(text(window->skip_button()), "Skip for now");
        EXPECT_TRUE(window->polling());
        window->close();
        settle();
    }
    // Each recorded entry tells whether that check was allowed to show the system's consent
    // dialog. Merely opening and polling the four windows must never bring it up.
    EXPECT_EQ(std::count(mac_->accessibility_checks.begin(), mac_->accessibility_checks.end(), true), 0)
        << "checks never prompt";
}

// The three buttons take different routes: accessibility brings up the consent dialog, the
// microphone is requested from the system as long as the user was never asked, and Input
// Monitoring opens its page in System Settings.
TEST_F(Permissions, TheButtonsAskTheSystemForEachPermission) {
    show_main();
    grant(false, false, false);
    PermissionsModal* window = open();
    ASSERT_EQ(window->windowTitle().toStdString(), "Enable Global Hotkeys");
    EXPECT_GE(window->width(), PermissionsModal::MIN_WIDTH);
    EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);

    press(window->accessibility_row().button);
    EXPECT_EQ(mac_->accessibility_checks.back(), true) << "the consent dialog, which lists the program";

    press(window->microphone_row().button);
    EXPECT_EQ(mac_->microphone_requests, 1) << "never answered: the system asks";
    // After a refusal the same button has to open System Settings instead, so the request count
    // below stays at one.
    mac_->microphone = MicrophoneAuthorization::Denied;
    press(window->microphone_row().button);
    EXPECT_EQ(mac_->microphone_requests, 1);

    press(window->input_monitoring_row().button);
    // The list holds just two starts, in the order of the presses, so neither the accessibility
    // button nor the first microphone press launched anything.
    EXPECT_EQ(launcher_->starts, (std::vector<Start>{{"open", {MICROPHONE_SETTINGS_URL}},
                                                     {"open", {INPUT_MONITORING_SETTINGS_URL}}}))
        << "a denied microphone and Input Monitoring are switched on in System Settings";
    EXPECT_EQ(quits_, 0);
}

TEST_F(Permissions, APermissionGrantedWhileOpenShowsAndAllThreeRelaunchFromTheBundle) {
    show_main();
    launcher_->executable = BUNDLE_EXECUTABLE;
    // The middle argument is Input Monitoring, the only permission still missing.
    grant(true, false, true);
    QPointer<PermissionsModal> window = open();
    EXPECT_EQ(text(window->input_monitoring_row().status), "Not granted");

    // The user switches Input Monitoring on in System Settings.
    mac_->tap_allowed = true;
    // qWaitFor keeps the event loop running, so the window's own timer can notice the change. The
    // ten seconds are an upper limit, and the wait ends as soon as the text appears.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text(window->confirmation()) != ""; }, 10000));
    EXPECT_EQ(text(window->confirmation()), "✓ All set! Relaunching Velno…");
    EXPECT_EQ(text(window->skip_button()), "Done");
    EXPECT_EQ(text(window->input_monitoring_row().button), "Granted ✓");
    // Polling has done its job once all three are granted, and from here only the delayed finish
    // is left to run.
    EXPECT_FALSE(window->polling());
    EXPECT_TRUE(window->finish_pending());
    EXPECT_TRUE(launcher_->starts.empty()) << "not at once: the confirmation shows first";

    ASSERT_TRUE(QTest::qWaitFor([&] { return quits_ > 0; }, 10000));
    // The -n option makes open start another instance. Without it macOS would only bring the copy
    // that is still running to the front.
    EXPECT_EQ(launcher_->starts, (std::vector<Start>{{"open", {"-n", "/Applications/Velno.app"}}}));
    EXPECT_EQ(quits_, 1);
    EXPECT_EQ(reloads_, 0) << "the new copy builds its own hotkeys";
    settle();
    EXPECT_TRUE(!window || !window->isVisible());
}

// The executable is not inside an .app folder, so there is no bundle to open again. The running
// program restarts its keyboard listener and reloads its hotkeys, and it neither starts a process
// nor quits.
TEST_F(Permissions, OutsideABundleTheKeyboardHookAndEveryHotkeyAreRestartedInstead) {
    show_main();
    // Declared before the listener and so destroyed after it, which keeps the simulated keyboard
    // alive for as long as the listener may use it.
    SimulatedKeyboard keyboard;
    // One key combination, which is why the expected log line speaks of 1 entries.
    HotkeyListener listener("Ctrl+Alt+P");
    listener.start();
    launcher_->executable = "/usr/local/bin/velno";
    grant(true, true, false);
    QPointer<PermissionsModal> window = open();
    // Created after the listener has started and the window is open, so it counts only what the
    // finish logs.
    LogCapture log;

    mac_->microphone = MicrophoneAuthorization::Authorized;
    ASSERT_TRUE(QTest::qWaitFor([&] { return reloads_ > 0; }, 10000));
    EXPECT_EQ(reloads_, 1);
    EXPECT_EQ(quits_, 0);
    EXPECT_TRUE(launcher_->starts.empty());
    EXPECT_EQ(log.count("Hotkey listener restarted (1 entries)"), 1);
    settle();
    EXPECT_TRUE(!window || !window->isVisible());
}

TEST_F(Permissions, ClosingTheWindowInAnyWayStopsThePollAndCancelsThePendingFinish) {
    show_main();
    // With a bundle path, a finish that was not cancelled would start a new copy, and the launcher
    // would record it.
    launcher_->executable = BUNDLE_EXECUTABLE;
    const struct {
        const char* how;
        std::function<void(PermissionsModal*)> leave;
    } cases[] = {
        {"Done", [](PermissionsModal* window) { press(window->skip_button()); }},
        {"close button", [](PermissionsModal* window) { press(window->close_button()); }},
        {"Escape", [](PermissionsModal* window) { QTest::keyClick(window, Qt::Key_Escape); }},
        {"title bar", [](PermissionsModal* window) { window->close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        grant(true, true, true);
        QPointer<PermissionsModal> window = open();  // it deletes itself on closing
        // With everything granted beforehand the finish is already scheduled when the window
        // opens, so each way of leaving is tried while it is pending.
        ASSERT_TRUE(window->finish_pending()) << "all granted at the first check";
        c.leave(window);
        settle();
        EXPECT_TRUE(!window || !window->isVisible());
    }
    // Longer than the finish delay and a poll interval: nothing ran.
    const int taps = mac_->tap_attempts;
    // One wait serves all four windows, because their delays would have run side by side.
    QTest::qWait(2 * PermissionsModal::FINISH_DELAY_MS);
    EXPECT_TRUE(launcher_->starts.empty());
    EXPECT_EQ(quits_, 0);
    EXPECT_EQ(reloads_, 0);
    EXPECT_EQ(mac_->tap_attempts, taps) << "no check after the window closed";

    // Skip for now with a permission missing: the poll stops with the window.
    grant(false, true, true);
    PermissionsModal* window = open();
    ASSERT_TRUE(window->polling());
    press(window->skip_button());
    // Read after the window was closed, so checks made while it was open do not count.
    const int checks = mac_->tap_attempts;
    // Two poll intervals and a margin of 200 ms, enough for a timer left running to fire at least
    // once.
    QTest::qWait(2 * PermissionsModal::POLL_INTERVAL_MS + 200);
    EXPECT_EQ(mac_->tap_attempts, checks);
}

}  // namespace
}  // namespace velno
