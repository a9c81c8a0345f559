// The macOS permission, focus and first-click aids over the simulated macOS layer.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include "platform/services.h"
#include "desktop/macos_aids.h"
#include "platform/simulated/simulated_mac_system.h"
#include "platform/simulated/simulated_process_launcher.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using Start = SimulatedProcessLauncher::Start;
using testing::LogCapture;

class MacosAids : public ::testing::Test {
protected:
    testing::TempHome home_;
    std::shared_ptr<SimulatedMacSystem> mac_ = std::make_shared<SimulatedMacSystem>();
    std::shared_ptr<SimulatedProcessLauncher> launcher_ = std::make_shared<SimulatedProcessLauncher>();
    PlatformOverride services_{{.launcher = launcher_, .mac = mac_}};
};

TEST_F(MacosAids, PermissionChecksAnswerWhatTheSystemSays) {
    for (const bool trusted : {false, true})
        for (const bool prompt : {false, true}) {
            mac_->trusted_for_accessibility = trusted;
            EXPECT_EQ(check_accessibility(prompt), trusted);
            EXPECT_EQ(mac_->accessibility_checks.back(), prompt) << "the prompt flag reaches the system";
        }

    for (const bool allowed : {false, true}) {
        mac_->tap_allowed = allowed;
        EXPECT_EQ(check_input_monitoring(), allowed);
    }
    EXPECT_EQ(mac_->tap_attempts, 2) << "each check tries a real tap";

    const std::pair<MicrophoneAuthorization, bool> microphone[] = {
        {MicrophoneAuthorization::NotDetermined, false},
        {MicrophoneAuthorization::Restricted, false},
        {MicrophoneAuthorization::Denied, false},
        {MicrophoneAuthorization::Authorized, true},
    };
    for (const auto& [status, granted] : microphone) {
        mac_->microphone = status;
        EXPECT_EQ(check_microphone(), granted);
    }
    EXPECT_TRUE(launcher_->starts.empty()) << "checks never open anything";
}

TEST_F(MacosAids, MicrophoneAccessIsAskedForOnceAndAfterwardsTheSettingsPaneOpens) {
    const std::pair<MicrophoneAuthorization, bool> cases[] = {
        {MicrophoneAuthorization::NotDetermined, true},
        {MicrophoneAuthorization::Denied, false},
        {MicrophoneAuthorization::Restricted, false},
        {MicrophoneAuthorization::Authorized, false},
    };
    for (const auto& [status, asks] : cases) {
        mac_->microphone = status;
        mac_->microphone_requests = 0;
        launcher_->starts.clear();
        request_microphone_access();
        EXPECT_EQ(mac_->microphone_requests, asks ? 1 : 0);
        if (asks) EXPECT_TRUE(launcher_->starts.empty());
        else EXPECT_EQ(launcher_->starts, (std::vector<Start>{{"open", {MICROPHONE_SETTINGS_URL}}}));
    }

    launcher_->starts.clear();
    open_input_monitoring_settings();
    EXPECT_EQ(launcher_->starts, (std::vector<Start>{{"open", {INPUT_MONITORING_SETTINGS_URL}}}));
}

TEST_F(MacosAids, TheFrontmostAppIsRememberedAndActivatedAgain) {
    mac_->frontmost = RunningApp{42, "TextEdit", nullptr};
    const auto app = get_frontmost_app();
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->pid, 42);
    activate_app(app);
    EXPECT_EQ(mac_->activated_pids, (std::vector<int>{42}));

    {
        LogCapture log;
        activate_app(std::nullopt);
        EXPECT_EQ(mac_->activated_pids.size(), 1u) << "absent: nothing is activated";
        EXPECT_TRUE(log.lines().empty()) << "and nothing is logged";
    }
    {
        LogCapture log;
        mac_->activation_fails = true;
        activate_app(app);
        EXPECT_EQ(log.count("[ERROR] velno.platform: Failed to re-activate app <TextEdit pid=42>"), 1);
    }
    {
        LogCapture log;
        mac_->frontmost_fails = true;
        EXPECT_FALSE(get_frontmost_app().has_value());
        EXPECT_EQ(log.count("[ERROR] velno.platform: Failed to get frontmost app"), 1);
    }
    mac_->frontmost_fails = false;
    mac_->frontmost.reset();
    EXPECT_FALSE(get_frontmost_app().has_value()) << "no frontmost application";
}

TEST_F(MacosAids, EachToolkitViewClassIsPatchedOnceAndFailuresAreRetried) {
    mac_->window_views = {std::nullopt, "NSView", "NSThemeFrame", "QNSView", "QNSView", "QNSViewPopup"};
    mac_->classes_that_fail = {"QNSViewPopup"};
    FirstClickPatcher patcher(mac_);
    LogCapture log;

    patcher.run_pass();
    EXPECT_EQ(mac_->patched_classes, (std::vector<std::string>{"QNSView"})) << "AppKit's classes are never touched";
    EXPECT_EQ(log.count("[INFO] velno.platform: Patched acceptsFirstMouse: on QNSView"), 1);
    EXPECT_EQ(log.count("[ERROR] velno.platform: Failed to patch acceptsFirstMouse: on QNSViewPopup"), 1);

    patcher.run_pass();
    EXPECT_EQ(mac_->patched_classes.size(), 1u) << "a handled class is skipped";
    EXPECT_EQ(log.count("Failed to patch acceptsFirstMouse: on QNSViewPopup"), 2) << "a failed class is tried again";

    mac_->classes_that_fail.clear();
    patcher.run_pass();
    EXPECT_EQ(mac_->patched_classes, (std::vector<std::string>{"QNSView", "QNSViewPopup"}));
}

bool spin_until(const std::function<bool()>& done, int limit_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST_F(MacosAids, ThePatchLooksAgainLaterForNewWindowsWhileTheRootLives) {
    auto root = std::make_unique<QObject>();
    mac_->window_views = {"QNSView"};
    patch_accepts_first_mouse(root.get());
    EXPECT_EQ(mac_->window_listings, 0) << "the first pass comes later, on the event loop";
    ASSERT_TRUE(spin_until([&] { return mac_->patched_classes.size() == 1; }, 5000));

    // A window of a new class made afterwards is caught by a later pass.
    mac_->window_views.push_back("QNSViewModal");
    ASSERT_TRUE(spin_until([&] { return mac_->patched_classes.size() == 2; }, 10000));

    root.reset();
    const int listings = mac_->window_listings;
    spin_until([] { return false; }, 2500);
    EXPECT_EQ(mac_->window_listings, listings) << "the passes end with the root";
}

TEST_F(MacosAids, WithoutAppKitThePatchIsSkipped) {
    mac_->runtime_available = false;
    mac_->window_views = {"QNSView"};
    QObject root;
    LogCapture log;
    patch_accepts_first_mouse(&root);
    spin_until([] { return false; }, 500);
    EXPECT_EQ(mac_->window_listings, 0);
    EXPECT_EQ(log.count("skipping the acceptsFirstMouse: patch"), 1);
}

}  // namespace
}  // namespace velno
