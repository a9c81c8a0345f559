// Hotkey listeners over the simulated keyboard of each system: the combination
// matcher, the sided entry, dispatch, the shared hook's life, the Windows Alt-menu tap,
// the macOS stable keys and the macOS start-up probe.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/services.h"
#include "support/hotkey_recorder.h"
#include "desktop/hotkeys/listener.h"
#include "desktop/hotkeys/shared_listener.h"
#include "desktop/hotkeys/probe.h"
#include "platform/simulated/simulated_keyboard.h"
#include "platform/simulated/simulated_mac_system.h"
#include "support/log_capture.h"
#include "support/os.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::wait_until;

// Raw codes of the simulated keyboards.
namespace lx {  // X keycodes (evdev, US)
constexpr std::uint32_t CTRL_L = 37, CTRL_R = 105, ALT_L = 64, ALT_R = 108, SHIFT_L = 50, SUPER_L = 133, P = 33,
                        C = 54, D = 40, ONE = 10, ESC = 9, F5 = 71, KP_1 = 87, A = 38;
}
namespace win {  // virtual-key codes
constexpr std::uint32_t LCONTROL = 0xA2, RCONTROL = 0xA3, LMENU = 0xA4, RMENU = 0xA5, LSHIFT = 0xA0, P = 'P', C = 'C';
}
namespace mac {  // key codes
constexpr std::uint32_t COMMAND = 0x37, RIGHT_COMMAND = 0x36, CONTROL = 0x3B, OPTION = 0x3A, SHIFT = 0x38, ONE = 0x12,
                        P = 0x23, TWO = 0x13;
}

using Recorder = testing::HotkeyRecorder;

class Hotkeys : public ::testing::Test {
protected:
    void TearDown() override { set_os_override(std::nullopt); }

    testing::TempHome home_;
    SimulatedKeyboard keyboard_;
};

TEST_F(Hotkeys, ACombinationFiresOnceWhenTheLastKeyGoesDownInAnyOrder) {
    struct System {
        Os os;
        std::string hotkey;
        std::vector<std::uint32_t> keys;  // the last one is the character key
    };
    const std::vector<System> systems{
        {Os::Linux, "Ctrl+Alt+P", {lx::CTRL_L, lx::ALT_L, lx::P}},
        {Os::Windows, "Ctrl+Alt+P", {win::LCONTROL, win::LMENU, win::P}},
        {Os::MacOS, "Cmd+Ctrl+Option+1", {mac::COMMAND, mac::CONTROL, mac::OPTION, mac::ONE}},
    };
    for (const auto& system : systems) {
        set_os_override(system.os);
        Recorder r;
        HotkeyListener listener(system.hotkey, r.press());
        listener.start();
        std::vector<std::uint32_t> order = system.keys;
        std::sort(order.begin(), order.end());
        int expected = 0;
        do {
            for (size_t i = 0; i < order.size(); ++i) {
                keyboard_.press(order[i]);
                EXPECT_EQ(r.presses, i + 1 == order.size() ? expected + 1 : expected)
                    << system.hotkey << " fired before its last key";
            }
            ++expected;
            for (auto it = order.rbegin(); it != order.rend(); ++it) keyboard_.release(*it);
        } while (std::next_permutation(order.begin(), order.end()));
        EXPECT_EQ(r.releases, 0);
        listener.stop();
    }
}

TEST_F(Hotkeys, AutoRepeatDoesNotFireAgainButPressingTheKeyAgainWhileModifiersStayHeldDoes) {
    Recorder r;
    HotkeyListener listener("Ctrl+Alt+P", r.press());
    listener.start();
    keyboard_.press(lx::CTRL_L);
    keyboard_.press(lx::ALT_L);
    keyboard_.press(lx::P);
    for (int i = 0; i < 5; ++i) keyboard_.press(lx::P);  // auto-repeat
    EXPECT_EQ(r.presses, 1);
    keyboard_.release(lx::P);
    EXPECT_EQ(r.presses, 1);
    keyboard_.press(lx::P);
    EXPECT_EQ(r.presses, 2);
    keyboard_.release(lx::P);
    keyboard_.release(lx::ALT_L);
    keyboard_.press(lx::P);
    EXPECT_EQ(r.presses, 2) << "Alt is no longer held";
}

TEST_F(Hotkeys, EitherSideOfAModifierCountsAndOtherHeldKeysDoNotPreventActivation) {
    struct Case {
        std::string hotkey;
        std::vector<std::uint32_t> keys;
        int presses;
    };
    const std::vector<Case> cases{
        {"Ctrl+Alt+P", {lx::CTRL_R, lx::ALT_R, lx::P}, 1},
        {"Ctrl+Alt+P", {lx::CTRL_L, lx::ALT_R, lx::P}, 1},
        {"Ctrl+Alt+P", {lx::SHIFT_L, lx::CTRL_L, lx::ALT_L, lx::P}, 1},  // Shift held as well
        {"Ctrl+Alt+P", {lx::CTRL_L, lx::P}, 0},
        {"Ctrl+Alt+P", {lx::CTRL_L, lx::ALT_L, lx::C}, 0},
        {"Super+p", {lx::SUPER_L, lx::P}, 1},
        {"Cmd+p", {lx::SUPER_L, lx::P}, 1},
        {"<esc>", {lx::ESC}, 1},
        {"Ctrl+<f5>", {lx::CTRL_L, lx::F5}, 1},
        {"Shift+<exclam>", {lx::SHIFT_L, lx::ONE}, 1},  // what the capture box writes for Shift+1
        {"Ctrl+1", {lx::CTRL_L, lx::ONE}, 1},
        {"<kp_1>", {lx::KP_1}, 1},
        {"a", {lx::A}, 1},
        {"p", {lx::SHIFT_L, lx::P}, 1},  // a character part is the key that types it unshifted
    };
    for (const auto& c : cases) {
        Recorder r;
        HotkeyListener listener(c.hotkey, r.press());
        listener.start();
        for (auto key : c.keys) keyboard_.press(key);
        for (auto key : c.keys) keyboard_.release(key);
        EXPECT_EQ(r.presses, c.presses) << c.hotkey;
    }
}

TEST_F(Hotkeys, TheReleaseCallbackRunsOnEveryKeyUpOfAKeyOfTheSet) {
    struct Case {
        std::string what;
        std::vector<std::pair<std::uint32_t, bool>> events;  // key, down
        int presses;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {"the whole combination",
         {{lx::CTRL_L, true}, {lx::ALT_L, true}, {lx::D, true}, {lx::D, false}, {lx::ALT_L, false}, {lx::CTRL_L, false}},
         1,
         {"press", "release", "release", "release"}},
        {"Ctrl+C in another application",
         {{lx::CTRL_L, true}, {lx::C, true}, {lx::C, false}, {lx::CTRL_L, false}},
         0,
         {"release"}},
        {"keys outside the set", {{lx::SHIFT_L, true}, {lx::P, true}, {lx::P, false}, {lx::SHIFT_L, false}}, 0, {}},
        {"right ctrl counts as ctrl", {{lx::CTRL_R, true}, {lx::CTRL_R, false}}, 0, {"release"}},
        {"a release with no press before it", {{lx::D, false}}, 0, {"release"}},
    };
    for (const auto& c : cases) {
        Recorder r;
        HotkeyListener listener("Ctrl+Alt+D", r.press(), r.release());
        listener.start();
        for (const auto& [key, down] : c.events) down ? keyboard_.press(key) : keyboard_.release(key);
        EXPECT_EQ(r.presses, c.presses) << c.what;
        EXPECT_EQ(r.sequence(), c.calls) << c.what;
    }
}

TEST_F(Hotkeys, ASidedKeyGivesOnePressAndOneReleasePerPhysicalPress) {
    struct System {
        Os os;
        std::string hotkey;
        std::uint32_t key, other_side;
        std::vector<std::uint32_t> held;
    };
    const std::vector<System> systems{
        {Os::Linux, "Right Alt", lx::ALT_R, lx::ALT_L, {lx::CTRL_L, lx::P}},
        {Os::Linux, "right_alt", lx::ALT_R, lx::ALT_L, {lx::SHIFT_L}},
        {Os::Linux, "Left Ctrl", lx::CTRL_L, lx::CTRL_R, {lx::ALT_R}},
        {Os::Windows, "Right Alt", win::RMENU, win::LMENU, {win::LCONTROL, win::C}},
        {Os::MacOS, "Right Cmd", mac::RIGHT_COMMAND, mac::COMMAND, {mac::SHIFT, mac::P}},
    };
    for (const auto& s : systems) {
        set_os_override(s.os);
        Recorder r;
        HotkeyListener listener(s.hotkey, r.press(), r.release());
        listener.start();
        const std::string what = s.hotkey + " on system " + std::to_string(static_cast<int>(s.os));

        keyboard_.press(s.key);
        for (int i = 0; i < 4; ++i) keyboard_.press(s.key);  // auto-repeat
        EXPECT_EQ(r.presses, 1) << what;
        keyboard_.release(s.key);
        keyboard_.release(s.key);  // a second key-up after the counted one
        EXPECT_EQ(r.sequence(), (std::vector<std::string>{"press", "release"})) << what;

        keyboard_.tap(s.other_side);
        EXPECT_EQ(r.sequence().size(), 2u) << what << ": the other side does nothing";

        for (auto k : s.held) keyboard_.press(k);
        keyboard_.press(s.key);
        EXPECT_EQ(r.presses, 2) << what << ": other held keys neither block nor disturb";
        keyboard_.release(s.key);
        for (auto k : s.held) keyboard_.release(k);
        EXPECT_EQ(r.releases, 2) << what;
    }
}

TEST_F(Hotkeys, RightAltIsFoundByKeycodeWhereItsSymbolIsIsoLevel3Shift) {
    Recorder r;
    HotkeyListener listener("Right Alt", r.press(), r.release());
    listener.start();
    // A German keymap: keycode 108 carries ISO_Level3_Shift instead of Alt_R.
    keyboard_.send({KeyDirection::Down, lx::ALT_R, {0xfe03}, std::nullopt, false});
    keyboard_.send({KeyDirection::Up, lx::ALT_R, {0xfe03}, std::nullopt, false});
    // And a keymap where keycode 64 carries Alt_R must not fire it.
    keyboard_.send({KeyDirection::Down, lx::ALT_L, {0xffea}, std::nullopt, false});
    keyboard_.send({KeyDirection::Up, lx::ALT_L, {0xffea}, std::nullopt, false});
    EXPECT_EQ(r.sequence(), (std::vector<std::string>{"press", "release"}));
}

TEST_F(Hotkeys, TheSidedEntryTracksItsKeyDownState) {
    auto actions = std::make_shared<HotkeyActions>();
    int presses = 0, releases = 0;
    actions->hotkey_string = "Right Alt";
    actions->on_press = [&] { ++presses; };
    actions->on_release = [&] { ++releases; };
    RawSidedEntry entry(108, actions);
    EXPECT_FALSE(entry.is_down);
    entry.on_raw_release(108, {});
    EXPECT_EQ(releases, 0) << "no release without a counted key-down";
    entry.on_raw_press(64, {});
    entry.on_raw_press(std::nullopt, {});
    EXPECT_FALSE(entry.is_down);
    entry.on_raw_press(108, {});
    EXPECT_TRUE(entry.is_down);
    entry.on_raw_press(108, {});
    EXPECT_EQ(presses, 1);
    entry.on_raw_release(64, {});
    EXPECT_TRUE(entry.is_down);
    entry.on_raw_release(108, {});
    EXPECT_FALSE(entry.is_down);
    EXPECT_EQ(releases, 1);
}

TEST_F(Hotkeys, PressesAreLoggedWithTheStringAsGiven) {
    LogCapture log;
    Recorder r;
    HotkeyListener listener("ctrl+ALT+p", r.press());
    listener.start();
    EXPECT_EQ(log.count("[INFO] velno.hotkey: Hotkey listener started: ctrl+ALT+p"), 1);
    keyboard_.press(lx::CTRL_L);
    keyboard_.press(lx::ALT_L);
    keyboard_.press(lx::P);
    EXPECT_EQ(log.count("[INFO] velno.hotkey: Hotkey pressed: ctrl+ALT+p"), 1);
    listener.stop();
    listener.stop();
    EXPECT_EQ(log.count("[INFO] velno.hotkey: Hotkey listener stopped"), 1) << "a second stop does nothing";
    EXPECT_FALSE(listener.is_running());
}

TEST_F(Hotkeys, EntriesGetEachEventInRegistrationOrderAndOneFailureStopsNoOther) {
    std::mutex m;
    std::vector<std::string> order;
    auto note = [&](std::string what) {
        return [&, what] {
            std::lock_guard lock(m);
            order.push_back(what);
        };
    };
    HotkeyListener first("<f5>", note("first"));
    HotkeyListener failing("<f5>", [] { throw std::runtime_error("press failed"); },
                           [] { throw std::runtime_error("release failed"); });
    HotkeyListener second("<f5>", note("second"), note("second up"));
    first.start();
    failing.start();
    second.start();
    LogCapture log;
    keyboard_.tap(lx::F5);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "second up"}));
    EXPECT_EQ(log.count("[ERROR] velno.hotkey: Error in hotkey on_raw_press handler"), 1);
    EXPECT_EQ(log.count("[ERROR] velno.hotkey: Error in hotkey on_raw_release handler"), 1);
    EXPECT_EQ(log.count("press failed"), 1) << "logged with the failure";

    // Started again, a listener registers anew and so comes last.
    first.stop();
    first.start();
    order.clear();
    keyboard_.tap(lx::F5);
    EXPECT_EQ(order, (std::vector<std::string>{"second", "first", "second up"}));
    EXPECT_TRUE(SharedListener::instance().is_running()) << "the hook survived the failures";
}

TEST_F(Hotkeys, ACallbackMayStopAndStartListenersWithoutDeadlock) {
    Recorder other;
    HotkeyListener replacement("<esc>", other.press());
    std::atomic<int> fired{0};
    std::unique_ptr<HotkeyListener> self;
    self = std::make_unique<HotkeyListener>("<f5>", [&] {
        ++fired;
        self->stop();
        replacement.start();
    });
    self->start();
    keyboard_.tap(lx::F5);
    EXPECT_EQ(fired, 1);
    // Done in the order asked: the last entry went, so did the hook, and a new one came.
    ASSERT_TRUE(wait_until(
        [&] {
            return keyboard_.hooks_started() == 2 && keyboard_.hooks_running() == 1 &&
                   SharedListener::instance().entry_count() == 1;
        },
        10s));
    EXPECT_TRUE(replacement.is_running());
    EXPECT_FALSE(self->is_running());
    keyboard_.tap(lx::F5);
    keyboard_.tap(lx::ESC);
    EXPECT_EQ(fired, 1) << "the stopped listener hears nothing";
    EXPECT_EQ(other.presses, 1);
    replacement.stop();
}

TEST_F(Hotkeys, TheHookExistsExactlyWhileListenersAreStarted) {
    HotkeyListener a("<f5>");
    HotkeyListener b("Right Alt");
    EXPECT_EQ(keyboard_.hooks_started(), 0) << "construction creates no hook";
    a.start();
    b.start();
    EXPECT_EQ(keyboard_.hooks_started(), 1) << "one hook for every listener";
    EXPECT_EQ(keyboard_.hooks_running(), 1);
    EXPECT_TRUE(SharedListener::instance().is_running());
    a.stop();
    EXPECT_EQ(keyboard_.hooks_running(), 1);
    b.stop();
    EXPECT_EQ(keyboard_.hooks_running(), 0) << "stopping the last listener stops the hook";
    EXPECT_FALSE(SharedListener::instance().is_running());
    EXPECT_EQ(SharedListener::instance().entry_count(), 0u);

    a.start();
    EXPECT_EQ(keyboard_.hooks_started(), 2) << "starting one again creates a new hook";
    a.stop();

    LogCapture log;
    restart_shared_listener();
    EXPECT_EQ(keyboard_.hooks_started(), 2) << "a restart with no listeners creates none";
    EXPECT_EQ(keyboard_.hooks_running(), 0);
    EXPECT_EQ(log.count("restarted"), 0);
}

TEST_F(Hotkeys, RestartReplacesTheHookAndKeepsEveryListener) {
    Recorder f5, esc;
    HotkeyListener a("<f5>", f5.press());
    HotkeyListener b("<esc>", esc.press());
    a.start();
    b.start();
    LogCapture log;
    restart_shared_listener();
    EXPECT_EQ(log.count("[INFO] velno.hotkey: Hotkey listener restarted (2 entries)"), 1);
    EXPECT_EQ(keyboard_.hooks_started(), 2);
    EXPECT_EQ(keyboard_.hooks_running(), 1) << "the old hook was stopped";
    keyboard_.tap(lx::F5);
    keyboard_.tap(lx::ESC);
    EXPECT_EQ(f5.presses, 1);
    EXPECT_EQ(esc.presses, 1);
}

// A hook that stops hearing the keyboard makes every hotkey dead without a sound.
// After the program injected keys, a hook that delivered none of them is replaced,
// loudly; one that heard them is left alone.
TEST_F(Hotkeys, AHookThatDidNotHearTheProgramsOwnKeysIsReplacedWithAnError) {
    keyboard_.count_delivered_events();
    Recorder f5;
    HotkeyListener listener("<f5>", f5.press());
    listener.start();
    SharedListener& shared = SharedListener::instance();
    LogCapture log;

    auto before = shared.key_events_seen();
    ASSERT_TRUE(before.has_value());
    keyboard_.inject_key(lx::F5, KeyDirection::Down);
    keyboard_.inject_key(lx::F5, KeyDirection::Up);
    shared.expect_key_events_after(*before, std::chrono::seconds(5));
    EXPECT_EQ(keyboard_.hooks_started(), 1) << "a hook that heard the keys stays";
    EXPECT_EQ(log.count("stopped delivering"), 0);

    keyboard_.make_running_hooks_deaf();
    before = shared.key_events_seen();
    keyboard_.inject_key(lx::F5, KeyDirection::Down);
    keyboard_.inject_key(lx::F5, KeyDirection::Up);
    shared.expect_key_events_after(*before, std::chrono::milliseconds(200));
    EXPECT_EQ(log.count("[ERROR] velno.hotkey: The keyboard hook stopped delivering key events"), 1);
    ASSERT_TRUE(testing::wait_until([&] { return keyboard_.hooks_started() == 2; })) << "a new hook was started";
    ASSERT_TRUE(testing::wait_until([&] { return log.contains("Hotkey listener restarted (1 entries)"); }));
    EXPECT_EQ(keyboard_.hooks_running(), 1);
    const int presses = f5.presses;
    keyboard_.tap(lx::F5);
    EXPECT_EQ(f5.presses, presses + 1) << "the hotkey works again";
}

TEST_F(Hotkeys, OnMacosAHookStartedBeforeInputMonitoringStaysDeafUntilRestarted) {
    set_os_override(Os::MacOS);
    keyboard_.set_input_monitoring(false);
    Recorder r;
    HotkeyListener listener("Right Cmd", r.press());
    listener.start();
    keyboard_.tap(mac::RIGHT_COMMAND);
    keyboard_.set_input_monitoring(true);
    keyboard_.tap(mac::RIGHT_COMMAND);
    EXPECT_EQ(r.presses, 0) << "granting the permission does not help a running hook";
    EXPECT_TRUE(listener.is_running());
    restart_shared_listener();
    keyboard_.tap(mac::RIGHT_COMMAND);
    EXPECT_EQ(r.presses, 1);
}

TEST_F(Hotkeys, RegisterUnregisterAndRestartFromManyThreadsLeaveOneHookServingEveryListener) {
    constexpr int THREADS = 4, ROUNDS = 25;
    std::vector<std::unique_ptr<Recorder>> recorders;
    std::vector<std::unique_ptr<HotkeyListener>> listeners;
    for (int i = 0; i < THREADS; ++i) {
        recorders.push_back(std::make_unique<Recorder>());
        listeners.push_back(std::make_unique<HotkeyListener>("<f5>", recorders.back()->press()));
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < ROUNDS; ++round) {
                listeners[static_cast<size_t>(i)]->start();
                if (round % 5 == i % 5) restart_shared_listener();
                listeners[static_cast<size_t>(i)]->stop();
            }
            listeners[static_cast<size_t>(i)]->start();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(keyboard_.hooks_running(), 1);
    EXPECT_EQ(SharedListener::instance().entry_count(), static_cast<size_t>(THREADS));
    keyboard_.tap(lx::F5);
    for (const auto& r : recorders) EXPECT_EQ(r->presses, 1);
    for (auto& l : listeners) l->stop();
    EXPECT_EQ(keyboard_.hooks_running(), 0);
}

TEST_F(Hotkeys, OnWindowsASidedAltTapsTheDummyKeyBeforeThePressCallback) {
    set_os_override(Os::Windows);
    for (const std::string hotkey : {"Right Alt", "Left Alt", "Right Option"}) {
        const auto before = keyboard_.injected().size();
        std::vector<SimulatedKeyboard::InjectedKey> seen_in_callback;
        Recorder r;
        HotkeyListener listener(hotkey, [&] { seen_in_callback = keyboard_.injected(); }, r.release());
        listener.start();
        const std::uint32_t key = hotkey.starts_with("Left") ? win::LMENU : win::RMENU;
        keyboard_.press(key);
        keyboard_.press(key);  // auto-repeat: no second tap
        keyboard_.release(key);
        ASSERT_EQ(seen_in_callback.size(), before + 2) << hotkey;
        EXPECT_EQ(seen_in_callback[before], (SimulatedKeyboard::InjectedKey{255, KeyDirection::Down}));
        EXPECT_EQ(seen_in_callback[before + 1], (SimulatedKeyboard::InjectedKey{255, KeyDirection::Up}));
        EXPECT_EQ(keyboard_.injected().size(), before + 2) << hotkey;
        EXPECT_EQ(r.releases, 1) << hotkey << ": the injected keys do not disturb the entry";
    }
}

TEST_F(Hotkeys, NoAltTapForCombinationsOtherSidedKeysOrOtherSystems) {
    struct Case {
        Os os;
        std::string hotkey;
        std::vector<std::uint32_t> keys;
    };
    const std::vector<Case> cases{
        {Os::Windows, "Ctrl+Alt+P", {win::LCONTROL, win::LMENU, win::P}},
        {Os::Windows, "Right Ctrl", {win::RCONTROL}},
        {Os::Linux, "Right Alt", {lx::ALT_R}},
        {Os::MacOS, "Right Option", {0x3D}},
    };
    for (const auto& c : cases) {
        set_os_override(c.os);
        Recorder r;
        HotkeyListener listener(c.hotkey, r.press());
        listener.start();
        for (auto k : c.keys) keyboard_.press(k);
        for (auto k : c.keys) keyboard_.release(k);
        EXPECT_EQ(r.presses, 1) << c.hotkey;
        EXPECT_TRUE(keyboard_.injected().empty()) << c.hotkey;
    }
}

TEST_F(Hotkeys, AFailedAltTapIsLoggedAndThePressCallbackStillRuns) {
    set_os_override(Os::Windows);
    keyboard_.set_injection_fails(true);
    LogCapture log;
    Recorder r;
    HotkeyListener listener("Right Alt", r.press());
    listener.start();
    keyboard_.tap(win::RMENU);
    EXPECT_EQ(r.presses, 1);
    EXPECT_EQ(log.count("[ERROR] velno.hotkey: Failed to inject Alt-menu-tracking interrupt key"), 1);
}

TEST_F(Hotkeys, OnMacosCmdCtrlOptionDigitFiresAlthoughOptionChangesTheCharacter) {
    set_os_override(Os::MacOS);
    Recorder one, two, p;
    HotkeyListener l1("Cmd+Ctrl+Option+1", one.press());
    HotkeyListener l2("Cmd+Ctrl+Option+2", two.press());
    HotkeyListener lp("Cmd+Option+p", p.press());
    l1.start();
    l2.start();
    lp.start();
    keyboard_.press(mac::COMMAND);
    keyboard_.press(mac::CONTROL);
    keyboard_.press(mac::OPTION);
    keyboard_.tap(mac::ONE);  // types "¡"
    keyboard_.release(mac::CONTROL);
    keyboard_.tap(mac::P);  // types "π"
    keyboard_.release(mac::OPTION);
    keyboard_.release(mac::COMMAND);
    EXPECT_EQ(one.presses, 1);
    EXPECT_EQ(two.presses, 0);
    EXPECT_EQ(p.presses, 1);

    // A layout whose "p" lies on another key: the key typing "p" is the P binding.
    Recorder plain;
    HotkeyListener lplain("p", plain.press());
    lplain.start();
    keyboard_.send({KeyDirection::Down, 0x0C, {}, U'p', false});
    EXPECT_EQ(plain.presses, 1);
}

TEST_F(Hotkeys, TheMacosProbePrintsBothPermissionsToStandardOutput) {
    struct Case {
        std::optional<bool> accessibility;  // absent: the check fails
        std::optional<bool> input_monitoring;
        std::vector<std::string> out;
        bool logged;
        bool trace;
    };
    const std::string ax = "[velno.hotkey] AXIsProcessTrusted() = ";
    const std::string ax_tail =
        " -- this is the Accessibility permission, needed for capturing the selected text (separate from Input "
        "Monitoring, needed for receiving the hotkey itself).\n";
    const std::string granted = "[velno.hotkey] CGEventTapCreate succeeded -- Input Monitoring is granted.\n";
    const std::string denied =
        "[velno.hotkey] CGEventTapCreate returned None -- global hotkeys will not receive any key events. Grant this "
        "app Input Monitoring permission in System Settings > Privacy & Security > Input Monitoring (this is separate "
        "from Accessibility).\n";
    const std::string failed = "[velno.hotkey] Failed to probe CGEventTapCreate for Input Monitoring status\n";
    const std::vector<Case> cases{
        {true, true, {ax + "True" + ax_tail, granted}, false, false},
        {false, false, {ax + "False" + ax_tail, denied}, false, false},
        {std::nullopt, true, {granted}, true, false},
        {true, std::nullopt, {ax + "True" + ax_tail, failed}, false, true},
    };
    set_os_override(Os::MacOS);
    for (const auto& c : cases) {
        bool prompted = true;
        HotkeyPermissionChecks checks{[&](bool prompt) {
                                          prompted = prompt;
                                          if (!c.accessibility) throw std::runtime_error("no HIServices");
                                          return *c.accessibility;
                                      },
                                      [&] {
                                          if (!c.input_monitoring) throw std::runtime_error("no Quartz");
                                          return *c.input_monitoring;
                                      }};
        LogCapture log;
        std::ostringstream out, err;
        run_hotkey_permission_probe(checks, out, err);
        std::string expected;
        for (const auto& line : c.out) expected += line;
        EXPECT_EQ(out.str(), expected);
        EXPECT_FALSE(prompted) << "the probe never prompts";
        EXPECT_EQ(log.count("[ERROR] velno.hotkey: Failed to warm up HIServices.AXIsProcessTrusted"), c.logged ? 1 : 0);
        EXPECT_EQ(err.str().find("no Quartz") != std::string::npos, c.trace) << err.str();
    }

    set_os_override(Os::Linux);
    std::ostringstream out, err;
    bool called = false;
    run_hotkey_permission_probe({[&](bool) { return called = true; }, [&] { return called = true; }}, out, err);
    EXPECT_TRUE(out.str().empty());
    EXPECT_FALSE(called) << "the probe is for macOS only";
}

TEST_F(Hotkeys, AtStartUpTheProbeAsksTheSystemsOwnChecksAndPrintsToStandardOutput) {
    set_os_override(Os::MacOS);
    auto mac = std::make_shared<SimulatedMacSystem>();
    mac->trusted_for_accessibility = true;
    mac->tap_allowed = false;
    std::ostringstream out;
    {
        PlatformOverride services({.mac = mac});
        std::streambuf* saved = std::cout.rdbuf(out.rdbuf());
        run_hotkey_permission_probe();
        std::cout.rdbuf(saved);
    }
    EXPECT_EQ(mac->accessibility_checks, std::vector<bool>{false}) << "checked once, without the prompt";
    EXPECT_EQ(mac->tap_attempts, 1);
    EXPECT_NE(out.str().find("[velno.hotkey] AXIsProcessTrusted() = True -- "), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("[velno.hotkey] CGEventTapCreate returned None -- "), std::string::npos) << out.str();
}

}  // namespace
}  // namespace velno

namespace velno {
namespace {

using Key = SimulatedKeyboard::InjectedKey;
Key down(std::uint32_t code) { return {code, KeyDirection::Down}; }
Key up(std::uint32_t code) { return {code, KeyDirection::Up}; }

// The focused application does not get the key that completes a hotkey: on X11 the
// press goes to the program's grab (the release still arrives), on Windows and macOS
// the hook swallows press, auto-repeat and release. The modifiers always arrive.
TEST_F(Hotkeys, AHotkeyCombinationIsKeptFromTheFocusedApplicationOnEverySystem) {
    struct System {
        Os os;
        std::string hotkey;
        std::uint32_t ctrl, alt, key;
        std::vector<Key> application;  // what the application receives for ctrl, alt, key x2, key up
    };
    const std::vector<System> systems{
        {Os::Linux, "Ctrl+Alt+P", lx::CTRL_L, lx::ALT_L, lx::P,
         {down(lx::CTRL_L), down(lx::ALT_L), up(lx::P), up(lx::ALT_L), up(lx::CTRL_L)}},
        {Os::Windows, "Ctrl+Alt+P", win::LCONTROL, win::LMENU, win::P,
         {down(win::LCONTROL), down(win::LMENU), up(win::LMENU), up(win::LCONTROL)}},
        {Os::MacOS, "Ctrl+Option+P", mac::CONTROL, mac::OPTION, mac::P,
         {down(mac::CONTROL), down(mac::OPTION), up(mac::OPTION), up(mac::CONTROL)}},
    };
    for (const auto& system : systems) {
        set_os_override(system.os);
        SimulatedKeyboard keyboard;
        Recorder r;
        HotkeyListener listener(system.hotkey, r.press());
        listener.start();
        EXPECT_TRUE(listener.exclusive());
        auto press_hotkey = [&] {
            keyboard.press(system.ctrl);
            keyboard.press(system.alt);
            keyboard.press(system.key);
            keyboard.press(system.key);  // auto-repeat
            keyboard.release(system.key);
            keyboard.release(system.alt);
            keyboard.release(system.ctrl);
        };
        press_hotkey();
        EXPECT_EQ(r.presses, 1) << system.hotkey;
        EXPECT_EQ(keyboard.application_keys(), system.application) << system.hotkey;

        // The same key alone is typing, and a stopped hotkey is the application's again.
        keyboard.tap(system.key);
        listener.stop();
        press_hotkey();
        const auto received = keyboard.application_keys();
        const std::vector<Key> tail(received.end() - 9, received.end());
        EXPECT_EQ(tail, (std::vector<Key>{down(system.key), up(system.key), down(system.ctrl), down(system.alt),
                                          down(system.key), down(system.key), up(system.key), up(system.alt),
                                          up(system.ctrl)}))
            << system.hotkey;
        EXPECT_TRUE(keyboard.grabs().empty()) << "a stopped listener reserves nothing";
    }
}

TEST_F(Hotkeys, EscapeSidedKeysAndBareModifierCombinationsStillReachTheApplication) {
    struct Case {
        Os os;
        std::string hotkey;
        HotkeyUse use;
        std::vector<std::uint32_t> keys;
    };
    const std::vector<Case> cases{
        {Os::Linux, "<esc>", HotkeyUse::Shared, {lx::ESC}},
        {Os::Windows, "<esc>", HotkeyUse::Shared, {0x1B}},
        {Os::Linux, "Right Alt", HotkeyUse::Exclusive, {lx::ALT_R}},
        {Os::Windows, "Right Alt", HotkeyUse::Exclusive, {win::RMENU}},
        {Os::MacOS, "Right Cmd", HotkeyUse::Exclusive, {mac::RIGHT_COMMAND}},
        {Os::Windows, "Ctrl+Alt", HotkeyUse::Exclusive, {win::LCONTROL, win::LMENU}},
        {Os::Linux, "Ctrl+Alt+P", HotkeyUse::Shared, {lx::CTRL_L, lx::ALT_L, lx::P}},
    };
    for (const auto& c : cases) {
        set_os_override(c.os);
        SimulatedKeyboard keyboard;
        Recorder r;
        HotkeyListener listener(c.hotkey, r.press(), {}, c.use);
        listener.start();
        for (auto k : c.keys) keyboard.press(k);
        for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it) keyboard.release(*it);
        EXPECT_EQ(r.presses, 1) << c.hotkey;
        EXPECT_FALSE(listener.exclusive()) << c.hotkey;
        std::vector<Key> arrived;  // leaving out Windows' own Alt-menu tap
        for (const Key& k : keyboard.application_keys())
            if (k.code != DUMMY_VK) arrived.push_back(k);
        EXPECT_EQ(arrived.size(), 2 * c.keys.size()) << c.hotkey << ": every event arrived";
        EXPECT_TRUE(keyboard.grabs().empty()) << c.hotkey;
    }
}

TEST_F(Hotkeys, OnX11EachCombinationIsReservedOnceWhileStartedAndAHeldOneIsOnlyWarnedAbout) {
    const KeyGrab ctrl_alt_p{GRAB_CTRL | GRAB_ALT, 'p'};
    const KeyGrab ctrl_shift_f5{GRAB_CTRL | GRAB_SHIFT, 0xffc2};
    HotkeyListener proofread("Ctrl+Alt+P");
    HotkeyListener other("Ctrl+Shift+<f5>");
    proofread.start();
    other.start();
    auto grabs = keyboard_.grabs();
    std::sort(grabs.begin(), grabs.end());
    EXPECT_EQ(grabs, (std::vector<KeyGrab>{ctrl_alt_p, ctrl_shift_f5}));
    other.stop();
    EXPECT_EQ(keyboard_.grabs(), std::vector<KeyGrab>{ctrl_alt_p}) << "stopping one gives back only its own";

    // Another program holds Ctrl+Alt+R: the hotkey still fires, but is not reserved.
    keyboard_.hold_elsewhere({GRAB_CTRL | GRAB_ALT, 'r'});
    LogCapture log;
    Recorder r;
    HotkeyListener rephrase("Ctrl+Alt+R", r.press());
    rephrase.start();
    EXPECT_EQ(log.count("[WARNING] velno.hotkey: Hotkey Ctrl+Alt+R could not be reserved: another program holds "
                        "this combination"),
              1);
    keyboard_.press(lx::CTRL_L);
    keyboard_.press(lx::ALT_L);
    keyboard_.tap(SimulatedKeyboard::linux_keycode('r'));
    EXPECT_EQ(r.presses, 1);
    EXPECT_EQ(keyboard_.application_keys().back(), up(SimulatedKeyboard::linux_keycode('r')));
    EXPECT_EQ(keyboard_.application_keys().end()[-2], down(SimulatedKeyboard::linux_keycode('r')))
        << "the other program's combination reached the application";
}

TEST_F(Hotkeys, AHookTheSystemRefusedIsDroppedAndTheNextListenerTriesAgain) {
    keyboard_.set_hook_start_fails(true);
    LogCapture log;
    Recorder r;
    HotkeyListener first("Ctrl+Alt+P", r.press());
    first.start();
    EXPECT_EQ(log.count("[ERROR] velno.hotkey: The global keyboard hook could not be started"), 1);
    EXPECT_FALSE(SharedListener::instance().is_running());

    keyboard_.set_hook_start_fails(false);
    HotkeyListener second("<f5>");
    second.start();
    EXPECT_TRUE(SharedListener::instance().is_running());
    EXPECT_EQ(keyboard_.grabs().size(), 2u) << "both listeners' combinations are reserved with the new hook";
    keyboard_.press(lx::CTRL_L);
    keyboard_.press(lx::ALT_L);
    keyboard_.tap(lx::P);
    EXPECT_EQ(r.presses, 1) << "the first listener works once a hook runs";
}

}  // namespace
}  // namespace velno

namespace velno {
namespace {

TEST_F(Hotkeys, WhileSuspendedNothingFiresNothingIsReservedAndResumingRestoresBoth) {
    const KeyGrab ctrl_alt_p{GRAB_CTRL | GRAB_ALT, 'p'};
    const KeyGrab ctrl_alt_k{GRAB_CTRL | GRAB_ALT, 'k'};
    Recorder proofread_calls;
    Recorder concise_calls;
    HotkeyListener proofread("Ctrl+Alt+P", proofread_calls.press());
    proofread.start();
    auto& shared = SharedListener::instance();

    // Ctrl went down before the suspension; its release during it must clear it, or a
    // bare Alt+P after the suspension would fire.
    keyboard_.press(lx::CTRL_L);
    shared.suspend();
    shared.suspend();  // nests: a second recorder opened meanwhile
    EXPECT_TRUE(keyboard_.grabs().empty()) << "the combination reaches the recording window";
    keyboard_.press(lx::ALT_L);
    keyboard_.tap(lx::P);
    EXPECT_EQ(proofread_calls.presses, 0);
    EXPECT_EQ(keyboard_.application_keys().end()[-2], down(lx::P)) << "the application received the P";
    keyboard_.release(lx::CTRL_L);
    keyboard_.release(lx::ALT_L);

    // Started while suspended: reserves nothing until the suspension ends.
    HotkeyListener concise("Ctrl+Alt+K", concise_calls.press());
    concise.start();
    EXPECT_TRUE(keyboard_.grabs().empty());
    shared.resume();
    EXPECT_TRUE(shared.suspended()) << "one suspension is still open";
    EXPECT_TRUE(keyboard_.grabs().empty());
    shared.resume();
    shared.resume();  // one too many changes nothing
    EXPECT_FALSE(shared.suspended());
    auto grabs = keyboard_.grabs();
    std::sort(grabs.begin(), grabs.end());
    EXPECT_EQ(grabs, (std::vector<KeyGrab>{ctrl_alt_k, ctrl_alt_p}));

    keyboard_.press(lx::ALT_L);
    keyboard_.tap(lx::P);
    keyboard_.release(lx::ALT_L);
    EXPECT_EQ(proofread_calls.presses, 0) << "Ctrl let go during the suspension is not held";
    keyboard_.press(lx::CTRL_L);
    keyboard_.press(lx::ALT_L);
    keyboard_.tap(lx::P);
    keyboard_.tap(SimulatedKeyboard::linux_keycode('k'));
    EXPECT_EQ(proofread_calls.presses, 1);
    EXPECT_EQ(concise_calls.presses, 1);
    keyboard_.release(lx::ALT_L);
    keyboard_.release(lx::CTRL_L);

    // Stopped while suspended: resuming does not reserve it again.
    shared.suspend();
    concise.stop();
    shared.resume();
    EXPECT_EQ(keyboard_.grabs(), std::vector<KeyGrab>{ctrl_alt_p});
}

}  // namespace
}  // namespace velno
