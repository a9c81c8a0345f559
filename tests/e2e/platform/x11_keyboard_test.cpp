// Global hotkeys on a real X server: keys go in through XTest, exactly as a keyboard
// would send them, and come out of the RECORD hook into the listeners.

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <memory>
#include <thread>

#include "support/hotkey_recorder.h"
#include "support/keyboard_layout.h"
#include "desktop/hotkeys/listener.h"
#include "platform/services.h"
#include "platform/linux/x11_connection.h"
#include "support/log_capture.h"
#include "support/process_threads.h"
#include "support/temp_home.h"
#include "support/text_target.h"
#include "support/x11_keymap.h"
#include "support/wait_until.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::ScopedKeyMapping;
using testing::ScopedNoModifier;
using testing::wait_until;

// The capture box records these as modifier labels, never as a bracketed key.
bool is_capture_box_modifier(const std::string& name) {
    static const std::set<std::string> names{"Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L",
                                             "Alt_R",   "Meta_L",  "Meta_R",    "Super_L",   "Super_R"};
    return names.count(name) > 0;
}

// How the capture box writes a key symbol: itself in lower case when it is one
// character, otherwise its lower-cased name between angle brackets.
std::string capture_box_token(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return name.size() == 1 ? lower : "<" + lower + ">";
}

using Counter = testing::HotkeyRecorder;

class X11Hotkeys : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test session (tests/run-in-session.sh)";
        ASSERT_TRUE(x_.ok());
        // Every event before the sentinel's key-up has been dispatched once the sentinel
        // saw it: one hook delivers all events in order.
        sentinel_ = std::make_unique<HotkeyListener>("Right Shift", nullptr, [this] { ++sentinel_releases_; });
        sentinel_->start();
        ASSERT_TRUE(SharedListener::instance().is_running());
    }
    void TearDown() override {
        sentinel_.reset();
        if (std::getenv("DISPLAY")) {
            EXPECT_FALSE(SharedListener::instance().is_running());
        }
    }

    KeyCode keycode(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(x_.get(), sym);
        EXPECT_NE(code, 0) << XKeysymToString(sym);
        return code;
    }
    void down(unsigned code) {
        XTestFakeKeyEvent(x_.get(), code, True, CurrentTime);
        x_.sync();
    }
    void up(unsigned code) {
        XTestFakeKeyEvent(x_.get(), code, False, CurrentTime);
        x_.sync();
    }
    void tap(unsigned code) {
        down(code);
        up(code);
    }
    // Waits until the hook has dispatched everything sent so far.
    void sync_hook() {
        const int before = sentinel_releases_;
        tap(keycode(XK_Shift_R));
        ASSERT_TRUE(wait_until([&] { return sentinel_releases_ > before; }, 10s)) << "the hook stopped delivering";
    }

    testing::TempHome home_;
    X11Connection x_;
    std::atomic<int> sentinel_releases_{0};
    std::unique_ptr<HotkeyListener> sentinel_;
};

// Watches the server's key events on a hook of its own, apart from the listeners.
class RawRecorder {
public:
    RawRecorder() : hook_(platform_services()->keyboard->make_hook()) {
        EXPECT_TRUE(hook_->start([this](const KeyEvent& e) {
            std::lock_guard lock(mutex_);
            (e.direction == KeyDirection::Down ? downs_ : ups_)[e.code]++;
            return false;
        }));
    }
    ~RawRecorder() { hook_->stop(); }
    int downs(unsigned code) const {
        std::lock_guard lock(mutex_);
        auto it = downs_.find(code);
        return it == downs_.end() ? 0 : it->second;
    }
    int ups(unsigned code) const {
        std::lock_guard lock(mutex_);
        auto it = ups_.find(code);
        return it == ups_.end() ? 0 : it->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<unsigned, int> downs_, ups_;
    std::unique_ptr<KeyboardHook> hook_;
};

TEST_F(X11Hotkeys, CtrlAltPFiresOnceInAnyOrderAndAgainWhenPIsPressedAgain) {
    Counter c;
    HotkeyListener listener("Ctrl+Alt+P", c.press());
    listener.start();
    std::vector<unsigned> keys{keycode(XK_Control_L), keycode(XK_Alt_L), keycode(XK_p)};
    std::sort(keys.begin(), keys.end());
    int expected = 0;
    do {
        for (size_t i = 0; i < keys.size(); ++i) {
            down(keys[i]);
            sync_hook();
            EXPECT_EQ(c.presses.load(), i + 1 == keys.size() ? expected + 1 : expected) << "after key " << i;
        }
        ++expected;
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) up(*it);
        sync_hook();
    } while (std::next_permutation(keys.begin(), keys.end()));
    EXPECT_EQ(expected, 6);

    const unsigned ctrl = keycode(XK_Control_L), alt = keycode(XK_Alt_L), p = keycode(XK_p);
    RawRecorder raw;
    down(ctrl);
    down(alt);
    down(p);
    // Held long enough for the server's auto-repeat.
    ASSERT_TRUE(wait_until([&] { return raw.downs(p) >= 3; }, 10s)) << "no auto-repeat seen";
    up(p);
    sync_hook();
    EXPECT_EQ(c.presses.load(), 7) << "auto-repeat does not fire again";
    down(p);
    up(p);
    down(p);
    up(p);
    sync_hook();
    EXPECT_EQ(c.presses.load(), 9) << "P pressed again while Ctrl+Alt stay held";
    up(alt);
    up(ctrl);
    tap(p);
    sync_hook();
    EXPECT_EQ(c.presses.load(), 9);
}

TEST_F(X11Hotkeys, RightAltGivesOnePressAndOneReleasePerPhysicalPressAndLeftAltNothing) {
    const unsigned right = keycode(XK_Alt_R), left = keycode(XK_Alt_L);
    ASSERT_EQ(right, 108u);
    EXPECT_EQ(platform_services()->keyboard->modifier_key_code(ModifierKey::AltR), 108u);
    EXPECT_EQ(platform_services()->keyboard->modifier_key_code(ModifierKey::AltL), left);

    Counter c;
    HotkeyListener listener("Right Alt", c.press(), c.release());
    listener.start();
    RawRecorder raw;

    // Held for a while, as a user holds the push-to-talk key.
    down(right);
    std::this_thread::sleep_for(1200ms);
    up(right);
    sync_hook();
    EXPECT_EQ(c.sequence(), (std::vector<std::string>{"press", "release"}));

    tap(left);
    down(left);
    std::this_thread::sleep_for(800ms);
    up(left);
    sync_hook();
    EXPECT_EQ(c.sequence().size(), 2u) << "Left Alt calls neither callback";
    EXPECT_GE(raw.downs(left), 2) << "the hook saw Left Alt";

    // Other keys held at the same time neither block nor disturb it.
    const unsigned ctrl = keycode(XK_Control_L), p = keycode(XK_p);
    down(ctrl);
    down(p);
    tap(right);
    up(p);
    up(ctrl);
    sync_hook();
    EXPECT_EQ(c.sequence(), (std::vector<std::string>{"press", "release", "press", "release"}));
}

TEST_F(X11Hotkeys, TheRightAltKeyIsMatchedByKeycodeWhateverItsSymbolAndHowOftenItRepeats) {
    const unsigned right = keycode(XK_Alt_R), left = keycode(XK_Alt_L);
    RawRecorder raw;
    {
        // A German keymap: the right Alt key carries ISO_Level3_Shift.
        ScopedKeyMapping level3(x_.get(), right, {XK_ISO_Level3_Shift});
        Counter c, combination;
        HotkeyListener listener("Right Alt", c.press(), c.release());
        HotkeyListener left_alt("Left Alt", combination.press());
        listener.start();
        left_alt.start();
        tap(right);
        sync_hook();
        EXPECT_EQ(c.sequence(), (std::vector<std::string>{"press", "release"}));
        EXPECT_EQ(combination.presses.load(), 0);
    }
    {
        // X never repeats a modifier key; as an ordinary key the server sends key-down
        // after key-down while it is held, and it is still one press.
        ScopedNoModifier plain(x_.get(), right);
        ScopedKeyMapping repeating(x_.get(), right, {XK_F20});
        Counter c;
        HotkeyListener listener("Right Alt", c.press(), c.release());
        listener.start();
        const int before = raw.downs(right);
        down(right);
        ASSERT_TRUE(wait_until([&] { return raw.downs(right) >= before + 3; }, 10s)) << "no auto-repeat seen";
        up(right);
        sync_hook();
        EXPECT_EQ(c.sequence(), (std::vector<std::string>{"press", "release"}));
        down(right);
        up(right);
        sync_hook();
        EXPECT_EQ(c.sequence().size(), 4u);
    }
    Counter after;
    HotkeyListener listener("Right Alt", after.press());
    listener.start();
    tap(left);
    tap(right);
    sync_hook();
    EXPECT_EQ(after.presses.load(), 1) << "the keymap is back";
}

TEST_F(X11Hotkeys, EveryKeySymbolOfTheServersKeymapIsAKeyNameThatFiresOnItsKey) {
    int min = 0, max = 0, per_key = 0;
    XDisplayKeycodes(x_.get(), &min, &max);
    KeySym* syms = XGetKeyboardMapping(x_.get(), static_cast<KeyCode>(min), max - min + 1, &per_key);
    ASSERT_NE(syms, nullptr);
    std::map<unsigned, std::vector<std::string>> names_by_key;
    for (int kc = min; kc <= max; ++kc)
        for (int level = 0; level < per_key; ++level) {
            const KeySym sym = syms[(kc - min) * per_key + level];
            const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
            if (!name) continue;
            auto& names = names_by_key[static_cast<unsigned>(kc)];
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
    XFree(syms);
    ASSERT_GT(names_by_key.size(), 100u);

    RawRecorder raw;
    const unsigned sentinel_key = keycode(XK_Shift_R);
    std::vector<unsigned> swallowed;
    int names_checked = 0, keys_pressed = 0;
    for (const auto& [kc, names] : names_by_key) {
        std::vector<std::pair<std::string, std::unique_ptr<Counter>>> counters;
        std::vector<std::unique_ptr<HotkeyListener>> listeners;
        bool skip_press = false;
        bool lock_key = false;
        for (const std::string& name : names) {
            const std::string token = capture_box_token(name);
            LogCapture log("WARNING");
            auto counter = std::make_unique<Counter>();
            auto listener = std::make_unique<HotkeyListener>(token, counter->press());
            EXPECT_EQ(log.count("WARNING"), 0) << "keycode " << kc << ": " << token << " fell back";
            ++names_checked;
            if (is_capture_box_modifier(name)) {
                skip_press = true;  // a modifier is never a hotkey's key; it only has to parse
                continue;
            }
            lock_key = lock_key || name.ends_with("_Lock");
            listener->start();
            listeners.push_back(std::move(listener));
            counters.emplace_back(token, std::move(counter));
        }
        if (skip_press || listeners.empty()) continue;
        tap(kc);
        if (lock_key) tap(kc);  // leave the lock as it was
        sync_hook();
        // The raw hook has seen everything up to the sentinel's key-up as well.
        const int sentinel_ups = sentinel_releases_;
        ASSERT_TRUE(wait_until([&] { return raw.ups(sentinel_key) >= sentinel_ups; }, 10s));
        if (raw.downs(kc) == 0) {
            // The server acts on a few keys itself (video-mode switching) and sends
            // their events to no client.
            swallowed.push_back(kc);
            for (const auto& [token, counter] : counters) EXPECT_EQ(counter->presses.load(), 0) << token;
            continue;
        }
        ++keys_pressed;
        for (const auto& [token, counter] : counters)
            EXPECT_EQ(counter->presses.load(), lock_key ? 2 : 1) << "keycode " << kc << " did not fire " << token;
    }
    std::printf("key names checked: %d, keys pressed: %d, keys the server kept: %s\n", names_checked, keys_pressed,
                ::testing::PrintToString(swallowed).c_str());
    EXPECT_GT(names_checked, 250);
    EXPECT_GT(keys_pressed, 150);
    EXPECT_LE(swallowed.size(), 5u) << "keys the server kept to itself: " << ::testing::PrintToString(swallowed);
}

TEST_F(X11Hotkeys, AKeymapChangeIsFollowedWithoutRestartingTheHook) {
    const unsigned spare = testing::spare_keycode(x_.get());
    ASSERT_NE(spare, 0u);

    Counter c;
    HotkeyListener listener("Ctrl+<f20>", c.press());
    listener.start();
    const unsigned ctrl = keycode(XK_Control_L);
    down(ctrl);
    tap(spare);
    up(ctrl);
    sync_hook();
    EXPECT_EQ(c.presses.load(), 0);

    KeySym f20 = XK_F20;
    XChangeKeyboardMapping(x_.get(), static_cast<int>(spare), 1, &f20, 1);
    x_.sync();
    down(ctrl);
    tap(spare);
    up(ctrl);
    sync_hook();
    EXPECT_EQ(c.presses.load(), 1) << "the hook re-read the keymap on MappingNotify";

    KeySym none = NoSymbol;
    XChangeKeyboardMapping(x_.get(), static_cast<int>(spare), 1, &none, 1);
    x_.sync();
    down(ctrl);
    tap(spare);
    up(ctrl);
    sync_hook();
    EXPECT_EQ(c.presses.load(), 1);
}

bool has(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The window under the hotkey never sees it, whatever lock keys are on; once the
// listener stops, the window gets the combination again.
TEST_F(X11Hotkeys, ACombinationIsKeptFromTheFocusedWindowWhileItsListenerRuns) {
    testing::TextTarget field(home_.path(), "some text");
    ASSERT_TRUE(field.focus());
    Counter c;
    auto listener = std::make_unique<HotkeyListener>("Ctrl+Alt+P", c.press());
    listener->start();
    struct Locks {
        const char* name;
        std::vector<std::string> toggles;  // pressed before and again after
    };
    const std::vector<Locks> lock_states{{"no lock key", {}}, {"Num Lock on", {"Num_Lock"}},
                                         {"Caps Lock and Num Lock on", {"Caps_Lock", "Num_Lock"}}};
    int round = 0;
    for (const auto& locks : lock_states) {
        SCOPED_TRACE(locks.name);
        for (const auto& key : locks.toggles) ASSERT_TRUE(testing::xdotool({"key", key}));
        ASSERT_TRUE(testing::xdotool({"key", "ctrl+alt+p"}));
        // Not a hotkey: it arrives after the one above, or the window has stopped listening.
        const std::string marker = round % 2 ? "Ctrl+Alt+X" : "Ctrl+Alt+Y";
        ASSERT_TRUE(testing::xdotool({"key", round % 2 ? "ctrl+alt+x" : "ctrl+alt+y"}));
        const auto state = field.wait_for([&](const auto& s) { return std::count(s.keys.begin(), s.keys.end(), marker) >= (round / 2) + 1; });
        EXPECT_FALSE(has(state.keys, "Ctrl+Alt+P")) << ::testing::PrintToString(state.keys);
        for (const auto& key : locks.toggles) ASSERT_TRUE(testing::xdotool({"key", key}));
        sync_hook();
        EXPECT_EQ(c.presses.load(), ++round);
    }
    EXPECT_EQ(field.state().text, "some text");

    listener.reset();
    ASSERT_TRUE(testing::xdotool({"key", "ctrl+alt+p"}));
    EXPECT_TRUE(has(field.wait_for([](const auto& s) { return has(s.keys, "Ctrl+Alt+P"); }).keys, "Ctrl+Alt+P"))
        << "a stopped listener gives the combination back";
}

// A combination another program has grabbed cannot be reserved: the hotkey still
// fires (the hook sees every key) and the log says why the application gets it too.
TEST_F(X11Hotkeys, ACombinationAnotherProgramHoldsStillFiresAndOurGrabsAreReleasedOnStop) {
    X11Connection other;
    ASSERT_TRUE(other.ok());
    const Window root = DefaultRootWindow(other.get());
    const unsigned r = keycode(XK_r), t = keycode(XK_t), ctrl = keycode(XK_Control_L), alt = keycode(XK_Alt_L);
    XGrabKey(other.get(), static_cast<int>(r), ControlMask | Mod1Mask, root, False, GrabModeAsync, GrabModeAsync);
    ASSERT_TRUE(other.sync());

    LogCapture log;
    Counter c;
    HotkeyListener rephrase("Ctrl+Alt+R", c.press());
    rephrase.start();
    EXPECT_EQ(log.count("[WARNING] velno.hotkey: Hotkey Ctrl+Alt+R could not be reserved: another program holds"), 1);
    down(ctrl);
    down(alt);
    tap(r);
    up(alt);
    up(ctrl);
    sync_hook();
    EXPECT_EQ(c.presses.load(), 1);
    XUngrabKey(other.get(), static_cast<int>(r), ControlMask | Mod1Mask, root);

    {
        HotkeyListener trial("Ctrl+Alt+T");
        trial.start();
        XGrabKey(other.get(), static_cast<int>(t), ControlMask | Mod1Mask, root, False, GrabModeAsync, GrabModeAsync);
        EXPECT_FALSE(other.sync()) << "ours while the listener runs";
    }
    XGrabKey(other.get(), static_cast<int>(t), ControlMask | Mod1Mask, root, False, GrabModeAsync, GrabModeAsync);
    EXPECT_TRUE(other.sync()) << "given back when the listener stopped";
    XUngrabKey(other.get(), static_cast<int>(t), ControlMask | Mod1Mask, root);
    other.sync();
}

// After a layout change the combination's key may sit on another keycode; the
// reservation follows it. Another client's grab attempts show who holds what.
TEST_F(X11Hotkeys, TheReservationFollowsTheKeyToItsNewKeycodeAfterALayoutChange) {
    X11Connection other;
    ASSERT_TRUE(other.ok());
    const Window root = DefaultRootWindow(other.get());
    auto other_can_grab = [&](unsigned code) {
        XGrabKey(other.get(), static_cast<int>(code), ControlMask | Mod1Mask, root, False, GrabModeAsync,
                 GrabModeAsync);
        const bool ok = other.sync();
        if (ok) XUngrabKey(other.get(), static_cast<int>(code), ControlMask | Mod1Mask, root);
        other.sync();
        return ok;
    };
    const unsigned spare = testing::spare_keycode(x_.get());
    ASSERT_NE(spare, 0u);
    const unsigned f10 = keycode(XK_F10);

    HotkeyListener listener("Ctrl+Alt+<f10>");
    listener.start();
    EXPECT_FALSE(other_can_grab(f10));
    EXPECT_TRUE(other_can_grab(spare));
    {
        // The F10 symbol moves to the spare key.
        ScopedKeyMapping gone(x_.get(), f10, {NoSymbol});
        ScopedKeyMapping moved(x_.get(), spare, {XK_F10});
        // The probe holds the key for a moment itself: probing while the hook re-grabs
        // would make the hook's grab fail. Give the hook time to see the change first.
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(wait_until([&] { return !other_can_grab(spare); }, 10s)) << "the new keycode was never reserved";
        EXPECT_TRUE(other_can_grab(f10)) << "the old keycode was given back";

        Counter c;
        HotkeyListener fires("Ctrl+Alt+<f10>", c.press());
        fires.start();
        const unsigned ctrl = keycode(XK_Control_L), alt = keycode(XK_Alt_L);
        down(ctrl);
        down(alt);
        tap(spare);
        up(alt);
        up(ctrl);
        sync_hook();
        EXPECT_EQ(c.presses.load(), 1);
    }
    EXPECT_TRUE(wait_until([&] { return !other_can_grab(f10); }, 10s)) << "back on F10 with the old layout";
}

// A letter hotkey fires on the key that has the letter in the layout the user runs,
// and on the key where a US keyboard has it when no group of the layout has the letter
// (Russian alone). The layout changes while the listeners run, as a user switches it,
// and the focused window never receives the combination.
TEST_F(X11Hotkeys, LetterHotkeysFireOnTheKeysUsersExpectUnderEveryLayout) {
    struct Case {
        const char* hotkey;
        const char* fires_on;  // XKB key name: the physical key
        const char* silent_on;  // a key that must not fire it, or nullptr
    };
    struct Layout {
        const char* layouts;
        int group;
        std::vector<Case> cases;
    };
    const std::vector<Case> us_positions{{"Ctrl+Alt+P", "AD10", nullptr}, {"Ctrl+Alt+Z", "AB01", "AD06"}};
    const std::vector<Layout> layouts{
        {"us", 0, us_positions},
        {"ru", 0, us_positions},
        {"ru,us", 0, us_positions},
        {"ru,us", 1, us_positions},
        // QWERTZ: Z and Y change places.
        {"de", 0, {{"Ctrl+Alt+P", "AD10", nullptr}, {"Ctrl+Alt+Z", "AD06", "AB01"}}},
        // AZERTY: A and Q, Z and W change places.
        {"fr", 0, {{"Ctrl+Alt+P", "AD10", nullptr}, {"Ctrl+Alt+A", "AD01", "AC01"}, {"Ctrl+Alt+Z", "AD02", "AB01"}}},
    };
    const unsigned ctrl = testing::keycode_of_key_name("LCTL"), alt = testing::keycode_of_key_name("LALT");
    const unsigned marker = testing::keycode_of_key_name("FK05");
    ASSERT_NE(ctrl * alt * marker, 0u);
    testing::TextTarget field(home_.path(), "some text");
    ASSERT_TRUE(field.focus());
    auto press_with_ctrl_alt = [&](unsigned key) {
        down(ctrl);
        down(alt);
        tap(key);
        up(alt);
        up(ctrl);
        sync_hook();
    };
    // Taps F5 and waits until the field has reported it, so every key before it is in
    // the report; returns how many keys the field has received.
    auto settle_field = [&] {
        const size_t before = field.state().keys.size();
        tap(marker);
        return field.wait_for([&](const auto& s) { return s.keys.size() > before && s.keys.back() == "F5"; })
            .keys.size();
    };

    for (const Layout& l : layouts) {
        std::vector<std::unique_ptr<Counter>> counters;
        std::vector<std::unique_ptr<HotkeyListener>> listeners;
        for (const Case& c : l.cases) {
            counters.push_back(std::make_unique<Counter>());
            listeners.push_back(std::make_unique<HotkeyListener>(c.hotkey, counters.back()->press()));
            listeners.back()->start();
        }
        testing::ScopedKeyboardLayout layout(l.layouts, l.group);
        SCOPED_TRACE(layout.description());
        // The grabs are made again on the keyboard-change notice, on a thread of their own.
        std::this_thread::sleep_for(500ms);
        sync_hook();
        for (size_t i = 0; i < l.cases.size(); ++i) {
            const Case& c = l.cases[i];
            SCOPED_TRACE(c.hotkey);
            const unsigned key = testing::keycode_of_key_name(c.fires_on);
            ASSERT_NE(key, 0u) << c.fires_on;
            const size_t keys_before = settle_field();
            press_with_ctrl_alt(key);
            EXPECT_EQ(counters[i]->presses.load(), 1) << "on " << c.fires_on;
            EXPECT_EQ(settle_field(), keys_before + 1)
                << "the focused window received the hotkey: " << ::testing::PrintToString(field.state().keys);
            if (c.silent_on) {
                press_with_ctrl_alt(testing::keycode_of_key_name(c.silent_on));
                EXPECT_EQ(counters[i]->presses.load(), 1) << "on " << c.silent_on;
            }
        }
    }
}

TEST_F(X11Hotkeys, TheHookStopsAndStartsCleanlyAndSeesTheProgramsOwnInjections) {
    sentinel_->stop();
    for (int i = 0; i < 10; ++i) {
        Counter c;
        HotkeyListener listener("<f9>", c.press());
        listener.start();
        EXPECT_TRUE(SharedListener::instance().is_running());
        if (i % 3 == 0) restart_shared_listener();
        // The program's own injected keys reach the hook like any other.
        const unsigned f9 = keycode(XK_F9);
        ASSERT_TRUE(platform_services()->keyboard->inject_key(f9, KeyDirection::Down));
        ASSERT_TRUE(platform_services()->keyboard->inject_key(f9, KeyDirection::Up));
        EXPECT_TRUE(wait_until([&] { return c.presses == 1; }, 10s)) << "round " << i;
        listener.stop();
        EXPECT_FALSE(SharedListener::instance().is_running()) << "the join returned and the thread ended";
    }
    EXPECT_FALSE(platform_services()->keyboard->inject_key(0, KeyDirection::Down)) << "keycode 0 is refused, not fatal";
    sentinel_->start();
}

}  // namespace
}  // namespace velno

namespace velno {
namespace {

// The recording, the grabs and the grab requests share one thread, which sleeps until
// a key, a grab event or a request arrives and ends with the hook.
TEST_F(X11Hotkeys, TheHookAndItsGrabsRunOnOneThreadThatEndsWithIt) {
    const int before = testing::threads_now();
    std::atomic<int> presses{0};
    const KeyCode f9 = keycode(XK_F9);
    std::unique_ptr<KeyboardHook> hook = platform_services()->keyboard->make_hook();
    ASSERT_TRUE(hook->start([&](const KeyEvent& e) {
        if (e.direction == KeyDirection::Down && e.code == f9) ++presses;
        return false;
    }));
    EXPECT_EQ(testing::threads_now(), before + 1);
    const KeyGrab grab{GRAB_CTRL | GRAB_SHIFT, XK_F9};
    ASSERT_TRUE(hook->grab(grab));
    EXPECT_EQ(testing::threads_now(), before + 1) << "the grabs have no thread of their own";

    const KeyCode ctrl = keycode(XK_Control_L), shift = keycode(XK_Shift_L);
    down(ctrl);
    down(shift);
    tap(f9);
    up(shift);
    up(ctrl);
    EXPECT_TRUE(wait_until([&] { return presses == 1; }, 10s)) << "the grabbed combination is still recorded";

    hook->ungrab(grab);
    hook->stop();
    EXPECT_FALSE(hook->is_running());
    EXPECT_EQ(testing::threads_now(), before);
    EXPECT_FALSE(hook->grab(grab)) << "a stopped hook reserves nothing";
}

}  // namespace
}  // namespace velno

namespace velno {
namespace {

// A hook whose thread is stuck in a handler must not take the program down with it:
// stopping it (to replace it, or at quit) returns within seconds and leaves the thread
// behind, and the hook counts every key it delivered, the program's own injected ones
// included, so a deaf one can be noticed.
TEST_F(X11Hotkeys, AStuckHookIsLeftBehindByItsStopAndCountsTheKeysItDelivered) {
    const int threads_before = testing::threads_now();
    std::mutex stuck;
    std::unique_lock hold(stuck);
    std::atomic<int> seen{0};
    const KeyCode f9 = keycode(XK_F9);
    auto hook = platform_services()->keyboard->make_hook();
    ASSERT_TRUE(hook->start([&](const KeyEvent& e) {
        if (e.code != f9) return false;
        if (++seen == 2) std::lock_guard wait_here(stuck);  // the second F9 event never returns
        return false;
    }));
    const auto counted = hook->key_events_seen();
    ASSERT_TRUE(counted.has_value());
    ASSERT_TRUE(platform_services()->keyboard->inject_key(f9, KeyDirection::Down));
    ASSERT_TRUE(platform_services()->keyboard->inject_key(f9, KeyDirection::Up));
    ASSERT_TRUE(wait_until([&] { return seen == 2; }, 10s));
    EXPECT_GE(*hook->key_events_seen(), *counted + 2) << "both injected events were counted";

    LogCapture log;
    const auto asked = std::chrono::steady_clock::now();
    hook->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s) << "the stop did not wait for the stuck thread";
    EXPECT_TRUE(log.contains("The keyboard hook's thread did not end within 3 s; it is left behind"));
    EXPECT_TRUE(hook->is_running());
    hook.reset();  // the thread keeps what it uses
    hold.unlock();
    // Once free again, the thread sees the stop it was asked for and ends on its own.
    EXPECT_TRUE(wait_until([&] { return testing::threads_now() == threads_before; }, 10s));
}

}  // namespace
}  // namespace velno
