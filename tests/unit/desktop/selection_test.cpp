// Selection capture, paste and select-backward as they run on Windows, macOS and
// Linux, checked against the simulated platform: the keys and scripts it was sent,
// in order, and what a text box receiving them would show.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/services.h"
#include "desktop/clipboard_manager.h"
#include "desktop/selection.h"
#include "platform/platform_error.h"
#include "platform/simulated/simulated_platform.h"
#include "support/log_capture.h"
#include "support/os.h"
#include "support/temp_home.h"
#include "support/simulated_text_field.h"

namespace velno {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testing::LogCapture;
using testing::SimulatedTextField;
using testing::TempHome;
using Modifier = SimulatedTextField::Modifier;

const std::string SENTINEL_WRITE = "write [velno-copy-pending-";
const std::string PLACEHOLDER = "[Hang tight, proofreading\u2026 don't click away...]";

// A simulated system of the given kind, installed for the scope.
struct Simulated {
    explicit Simulated(Os os) { set_os_override(os); }
    ~Simulated() { set_os_override(std::nullopt); }
    SimulatedPlatform platform;
    PlatformOverride services{platform.services()};
};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::vector<std::string> WINDOWS_KEY_STATE_TESTS{"key state 18", "key state 16", "key state 91", "key state 92"};
const std::vector<std::string> MODIFIER_KEY_UPS{"up alt",     "up alt_l",  "up alt_r", "up alt_gr", "up shift",
                                                "up shift_l", "up shift_r", "up cmd",   "up cmd_l",  "up cmd_r"};
std::vector<std::string> ctrl_keystroke(const std::string& key) {
    return {"pause 0.05", "down ctrl", "pause 0.05", "down " + key, "pause 0.05", "up " + key, "pause 0.05", "up ctrl"};
}
// What runs before every injected keystroke: the wait for held modifiers (Windows
// only) and the key-ups.
std::vector<std::string> before_injection(Os os) {
    return os == Os::Windows ? concat({WINDOWS_KEY_STATE_TESTS, MODIFIER_KEY_UPS}) : MODIFIER_KEY_UPS;
}

// Every key pressed was let go again.
void expect_no_key_left_down(const std::vector<std::string>& transcript) {
    std::map<std::string, int> down;
    for (const auto& line : transcript) {
        if (line.ends_with(" refused")) continue;
        if (line.rfind("down ", 0) == 0) ++down[line.substr(5)];
        if (line.rfind("up ", 0) == 0 && down[line.substr(3)] > 0) --down[line.substr(3)];
    }
    for (const auto& [key, n] : down) EXPECT_EQ(n, 0) << key << " is still held";
}

class Selection : public ::testing::Test {
protected:
    TempHome home_;
};

// --- capture on Windows and Linux ---------------------------------------------

struct CaptureCase {
    const char* name;
    std::string text;
    int start, length;
    std::string user_clipboard;
    std::string expected;
};

TEST_F(Selection, CaptureOnWindowsAndLinuxReturnsTheSelectionAndPutsTheClipboardBack) {
    const std::vector<CaptureCase> cases{
        {"a word", "The quick brown fox", 4, 11, "user text", "quick brown"},
        {"kept exactly as copied", "a   padded  b", 1, 10, "user text", "   padded "},
        {"non-ASCII", "Grüße, 世界 😀!", 0, 11, "user text", "Grüße, 世界 😀"},
        {"nothing selected", "The quick brown fox", 19, 0, "user text", ""},
        {"only blanks and line breaks", "a \n\t \r\n b", 1, 6, "user text", ""},
        {"empty user clipboard", "The quick brown fox", 4, 5, "", "quick"},
        {"empty user clipboard, nothing selected", "The quick brown fox", 0, 0, "", ""},
        // Without a PRIMARY selection to compare with, a whole line is a selection.
        {"a whole line and its break", "First line.\nSecond line.", 0, 12, "user text", "First line.\n"},
    };
    for (Os os : {Os::Windows, Os::Linux}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(os == Os::Windows ? "Windows: " : "Linux: ") + c.name);
            Simulated sim(os);
            SimulatedTextField field(sim.platform, c.text, c.start, c.length);
            sim.platform.set_clipboard(c.user_clipboard);

            EXPECT_EQ(get_selected_text(), c.expected);
            EXPECT_EQ(sim.platform.clipboard(), c.user_clipboard) << "the user's clipboard is back";
            EXPECT_EQ(field.text(), c.text) << "the document is untouched";
            EXPECT_THAT(field.keystrokes(), ElementsAre("ctrl+c"));

            const auto writes = sim.platform.transcript("write");
            ASSERT_EQ(writes.size(), 2u);
            EXPECT_THAT(writes[0], StartsWith(SENTINEL_WRITE));
            EXPECT_EQ(writes[1], "write " + c.user_clipboard);
            if (field.selected().empty())
                EXPECT_GE(sim.platform.now().count(), 0.5) << "polls the full copy time-out";
            else
                EXPECT_LT(sim.platform.now().count(), 0.5) << "stops polling at the copy";
        }
    }
}

TEST_F(Selection, CaptureOnWindowsAndLinuxSendsItsStepsInOrder) {
    for (Os os : {Os::Windows, Os::Linux}) {
        SCOPED_TRACE(os == Os::Windows ? "Windows" : "Linux");
        Simulated sim(os);
        SimulatedTextField field(sim.platform, "hello world", 6, 5);
        sim.platform.set_clipboard("mine");

        ASSERT_EQ(get_selected_text(), "world");
        auto transcript = sim.platform.transcript();
        ASSERT_GE(transcript.size(), 2u);
        EXPECT_THAT(transcript[1], StartsWith(SENTINEL_WRITE));
        transcript[1] = "write <sentinel>";
        EXPECT_THAT(transcript, ElementsAreArray(concat({{"read", "write <sentinel>"},
                                                         before_injection(os),
                                                         ctrl_keystroke("c"),
                                                         {"read", "write mine"}})));
    }
}

TEST_F(Selection, TheCopySentinelIsPrintableAndNewForEveryCapture) {
    Simulated sim(Os::Linux);
    SimulatedTextField field(sim.platform, "abc", 0, 0);
    get_selected_text();
    get_selected_text();
    const auto writes = sim.platform.transcript(SENTINEL_WRITE);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_NE(writes[0], writes[1]);
    for (const auto& w : writes) {
        const std::string sentinel = w.substr(6);
        EXPECT_EQ(sentinel.find('\0'), std::string::npos);
        for (unsigned char ch : sentinel) EXPECT_TRUE(ch >= 0x21 && ch < 0x7f) << sentinel;
    }
}

TEST_F(Selection, CaptureSurvivesClipboardAndKeyFailures) {
    struct Case {
        const char* name;
        std::function<void(SimulatedPlatform&)> break_it;
        std::string expected;
        std::string clipboard_after;
    };
    // The field holds "one two" with "two" selected; the user's clipboard holds "mine".
    const std::vector<Case> cases{
        {"the first read fails: the prior text counts as empty",
         [](SimulatedPlatform& p) { p.fail_clipboard_reads(1); }, "two", ""},
        {"every read fails: nothing copied can be seen", [](SimulatedPlatform& p) { p.fail_clipboard_reads(-1); }, "", ""},
        {"the sentinel cannot be written: a copy is still seen as a change",
         [](SimulatedPlatform& p) { p.fail_clipboard_writes(1); }, "two", "mine"},
        {"no clipboard write works", [](SimulatedPlatform& p) { p.fail_clipboard_writes(-1); }, "two", "two"},
        {"Ctrl is refused", [](SimulatedPlatform& p) { p.fail_key(Key::Ctrl); }, "", "mine"},
        {"C is refused", [](SimulatedPlatform& p) { p.fail_key(Key::C); }, "", "mine"},
        {"the layout has no AltGr and no Windows keys",
         [](SimulatedPlatform& p) {
             for (Key k : {Key::AltGr, Key::Cmd, Key::CmdLeft, Key::CmdRight}) p.fail_key(k);
         },
         "two", "mine"},
    };
    for (Os os : {Os::Windows, Os::Linux}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(os == Os::Windows ? "Windows: " : "Linux: ") + c.name);
            Simulated sim(os);
            SimulatedTextField field(sim.platform, "one two", 4, 3);
            sim.platform.set_clipboard("mine");
            c.break_it(sim.platform);
            EXPECT_EQ(get_selected_text(), c.expected);
            EXPECT_EQ(sim.platform.clipboard(), c.clipboard_after);
            EXPECT_THAT(sim.platform.clipboard(), Not(HasSubstr("velno-copy-pending")));
            expect_no_key_left_down(sim.platform.transcript());
        }
    }
}

TEST_F(Selection, WithoutTheSentinelTheUsersOldClipboardIsNeverTakenForTheSelection) {
    Simulated sim(Os::Windows);
    SimulatedTextField field(sim.platform, "one two", 7, 0);  // nothing selected
    sim.platform.set_clipboard("the user's old text");
    sim.platform.fail_clipboard_writes(1);
    EXPECT_EQ(get_selected_text(), "");
}

TEST_F(Selection, AnEmptyClipboardDuringThePollIsNotTakenForTheCopy) {
    Simulated sim(Os::Linux);
    sim.platform.set_clipboard("mine");
    // The application drops the clipboard at once and owns it with the text later.
    sim.platform.on_key([&](Key key, bool down) {
        if (key == Key::C && down) sim.platform.set_clipboard("");
    });
    Seconds copied_at{-1};
    sim.platform.on_pause([&](Seconds now) {
        if (copied_at.count() < 0 && sim.platform.clipboard().empty()) copied_at = now;
        if (copied_at.count() >= 0 && now - copied_at >= Seconds(0.2) && sim.platform.clipboard().empty())
            sim.platform.set_clipboard("late copy");
    });
    EXPECT_EQ(get_selected_text(), "late copy");
    EXPECT_EQ(sim.platform.clipboard(), "mine");
}

// --- held modifiers -------------------------------------------------------------

TEST_F(Selection, HeldHotkeyModifiersDoNotJoinTheInjectedCopy) {
    struct Case {
        const char* name;
        Os os;
        double user_lets_go_at;  // seconds; a large value: the user keeps holding
        bool key_state_fails;
        double min_wait, max_wait;
    };
    const std::vector<Case> cases{
        {"Windows, the user lets go after 0.1 s", Os::Windows, 0.1, false, 0.1, 0.14},
        {"Windows, the user keeps holding: 0.3 s, then key-ups", Os::Windows, 99, false, 0.3, 0.34},
        {"Windows, the key test fails: no wait, key-ups", Os::Windows, 99, true, 0, 0},
        {"Linux: no wait, key-ups", Os::Linux, 99, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Simulated sim(c.os);
        SimulatedTextField field(sim.platform, "Ctrl+Alt+P pressed here", 0, 10);
        field.hold(Modifier::Alt);
        field.hold(Modifier::Shift);
        sim.platform.on_key_state([&](int vk, Seconds now) -> short {
            if (c.key_state_fails) throw PlatformError("access denied");
            const bool held = now.count() < c.user_lets_go_at && (vk == 18 || vk == 16);
            return held ? static_cast<short>(0x8001) : 0x0001;  // the low bit alone means nothing
        });
        sim.platform.on_pause([&](Seconds now) {
            if (now.count() < c.user_lets_go_at) return;
            field.let_go(Modifier::Alt);
            field.let_go(Modifier::Shift);
        });

        EXPECT_EQ(get_selected_text(), "Ctrl+Alt+P");
        EXPECT_THAT(field.keystrokes(), ElementsAre("ctrl+c")) << "never ctrl+alt+shift+c";

        const auto transcript = sim.platform.transcript();
        const auto first_key_up = std::find(transcript.begin(), transcript.end(), "up alt");
        ASSERT_LE(first_key_up + 10, transcript.end());
        const double waited = 0.02 * static_cast<double>(std::count(transcript.begin(), first_key_up, "pause 0.02"));
        EXPECT_GE(waited, c.min_wait - 1e-9);
        EXPECT_LE(waited, c.max_wait + 1e-9);
        if (c.os == Os::Linux) {
            EXPECT_THAT(sim.platform.transcript("key state"), IsEmpty());
        }
        EXPECT_THAT(std::vector<std::string>(first_key_up, first_key_up + 10), ElementsAreArray(MODIFIER_KEY_UPS))
            << "every modifier is let go, whether held or not";
    }
}

// Where the keyboard state can be read (X11), every keystroke waits for the user to
// let go of the hotkey's modifiers, however late and in whatever order, and a release
// in the middle of a keystroke cannot split it: people let go of Ctrl and Alt at any
// moment after the hotkey, not within a millisecond as a test tool does.
TEST_F(Selection, OnLinuxEveryKeystrokeWaitsForTheUsersModifiersWhateverTheirTiming) {
    struct Case {
        const char* name;
        double ctrl_up, alt_up;  // when the user lets go of each, in seconds
        bool keys_stay_down;     // an injected key-up cannot let go of the user's keys
        std::string keystroke;   // what the field receives; "" when nothing is copied
        std::string ctrl_pressed;
    };
    const std::vector<Case> cases{
        {"let go together with the hotkey", 0, 0, true, "ctrl+c", "down ctrl_l"},
        {"Ctrl and Alt at 0.03 s", 0.03, 0.03, true, "ctrl+c", "down ctrl_l"},
        {"Ctrl at 0.1 s, Alt at 0.25 s", 0.1, 0.25, true, "ctrl+c", "down ctrl_l"},
        {"Alt at 0.1 s, Ctrl at 0.25 s", 0.25, 0.1, true, "ctrl+c", "down ctrl_l"},
        // Past the first wait: the held Alt is waited for (it cannot be let go of), the
        // held Ctrl is no obstacle, the copy presses the right Ctrl, and the user's
        // release of the left one between the right Ctrl and C leaves it whole.
        {"Alt at 0.5 s, Ctrl at 0.57 s", 0.57, 0.5, true, "ctrl+c", "down ctrl_r"},
        {"Ctrl at 0.5 s, Alt at 0.1 s", 0.5, 0.1, true, "ctrl+c", "down ctrl_r"},
        // Where an injected key-up does let go of them (an X server without a physical
        // keyboard), Alt is let go of at 0.3 s.
        {"both held long, released for the user", 9, 9, false, "ctrl+c", "down ctrl_r"},
        // Held past every limit: nothing is sent into the held keys.
        {"Alt held for good", 0.1, 99, true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Simulated sim(Os::Linux);
        LogCapture log;
        SimulatedTextField field(sim.platform, "Ctrl+Alt+P pressed here", 0, 10);
        field.report_held_keys();
        if (c.keys_stay_down) field.users_keys_stay_down();
        // Each key is let go of once, by the user, at its moment.
        std::map<Modifier, double> lets_go{{Modifier::Ctrl, c.ctrl_up}, {Modifier::Alt, c.alt_up}};
        const auto user_at = [&](Seconds now) {
            for (auto it = lets_go.begin(); it != lets_go.end();)
                if (now.count() >= it->second - 1e-9) {
                    field.let_go(it->first);
                    it = lets_go.erase(it);
                } else {
                    ++it;
                }
        };
        field.hold(Modifier::Ctrl);
        field.hold(Modifier::Alt);
        user_at(Seconds(0));
        sim.platform.on_pause(user_at);

        EXPECT_EQ(get_selected_text(), c.keystroke.empty() ? "" : "Ctrl+Alt+P");
        EXPECT_THAT(field.keystrokes(), c.keystroke.empty() ? std::vector<std::string>{}
                                                            : std::vector<std::string>{c.keystroke});
        if (!c.ctrl_pressed.empty()) {
            EXPECT_THAT(sim.platform.transcript("down ctrl"), ElementsAre(c.ctrl_pressed));
        } else {
            EXPECT_TRUE(log.contains("the alt_l key is held down")) << ::testing::PrintToString(log.lines());
            EXPECT_LE(sim.platform.now().count(), 3.5) << "given up after the limit";
        }
        expect_no_key_left_down(sim.platform.transcript());
        EXPECT_EQ(sim.platform.clipboard(), "") << "the clipboard holds the user's (empty) text again";
    }
}

// The select-back is Shift+Left: a Ctrl still held would make it select whole words.
TEST_F(Selection, OnLinuxTheSelectBackWaitsForAHeldCtrlAndPastesWaitForAHeldShift) {
    Simulated sim(Os::Linux);
    SimulatedTextField field(sim.platform, "abc " + PLACEHOLDER, 51, 0);
    field.report_held_keys();
    field.users_keys_stay_down();
    field.hold(Modifier::Ctrl);
    sim.platform.on_pause([&, done = false](Seconds now) mutable {
        if (done || now.count() < 0.6) return;
        field.let_go(Modifier::Ctrl);
        done = true;
    });
    EXPECT_TRUE(select_backward(47));
    EXPECT_EQ(field.selected(), PLACEHOLDER);
    EXPECT_THAT(field.keystrokes(), Each(std::string("shift+left")));
    EXPECT_GE(sim.platform.now().count(), 0.6);

    field.hold(Modifier::Shift);
    sim.platform.on_pause([&, done = false](Seconds now) mutable {
        if (done || now.count() < 1.0) return;
        field.let_go(Modifier::Shift);
        done = true;
    });
    EXPECT_TRUE(replace_text("The answer."));
    EXPECT_EQ(field.text(), "abc The answer.");
    EXPECT_EQ(field.keystrokes().back(), "ctrl+v") << "never ctrl+shift+v";
    expect_no_key_left_down(sim.platform.transcript());
}

TEST_F(Selection, WaitForModifiersReleasedHonoursItsTimeoutAndOnlyWaitsOnWindows) {
    for (Os os : {Os::Windows, Os::Linux, Os::MacOS}) {
        Simulated sim(os);
        sim.platform.on_key_state([](int vk, Seconds) -> short { return vk == 92 ? static_cast<short>(0x8000) : 0; });
        wait_for_modifiers_released(1.0);
        if (os == Os::Windows) {
            EXPECT_GE(sim.platform.now().count(), 1.0);
            EXPECT_LT(sim.platform.now().count(), 1.05);
            EXPECT_THAT(sim.platform.transcript("key state"), Contains("key state 92"));
        } else {
            EXPECT_THAT(sim.platform.transcript(), IsEmpty());
        }
    }
}

TEST_F(Selection, ReleaseModifierKeysSendsEveryKeyUpAndIgnoresRefusals) {
    Simulated sim(Os::Linux);
    sim.platform.fail_key(Key::Alt);
    sim.platform.fail_key(Key::AltGr);
    release_modifier_keys();
    auto expected = MODIFIER_KEY_UPS;
    expected[0] += " refused";
    expected[3] += " refused";
    EXPECT_THAT(sim.platform.transcript(), ElementsAreArray(expected));
}

// --- paste and select backward on Windows and Linux ----------------------------

TEST_F(Selection, ReplaceOnWindowsAndLinuxPastesAndLeavesTheTextOnTheClipboard) {
    for (Os os : {Os::Windows, Os::Linux}) {
        SCOPED_TRACE(os == Os::Windows ? "Windows" : "Linux");
        Simulated sim(os);
        SimulatedTextField field(sim.platform, "The quick fox", 4, 5);
        EXPECT_TRUE(replace_text("slow"));
        EXPECT_EQ(field.text(), "The slow fox");
        EXPECT_EQ(sim.platform.clipboard(), "slow");
        EXPECT_THAT(sim.platform.transcript(), ElementsAreArray(concat({before_injection(os),
                                                                        {"write slow", "pause 0.05"},
                                                                        ctrl_keystroke("v"),
                                                                        {"pause 0.05"}})));
    }
}

TEST_F(Selection, ReplaceOnWindowsAndLinuxFailsOnASystemErrorAndPassesOthersOn) {
    struct Case {
        const char* name;
        std::function<void(SimulatedPlatform&)> break_it;
    };
    const std::vector<Case> cases{
        {"the clipboard cannot be written", [](SimulatedPlatform& p) { p.fail_clipboard_writes(-1); }},
        {"Ctrl is refused", [](SimulatedPlatform& p) { p.fail_key(Key::Ctrl); }},
        {"V is refused", [](SimulatedPlatform& p) { p.fail_key(Key::V); }},
    };
    for (Os os : {Os::Windows, Os::Linux}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(os == Os::Windows ? "Windows: " : "Linux: ") + c.name);
            Simulated sim(os);
            SimulatedTextField field(sim.platform, "The quick fox", 4, 5);
            c.break_it(sim.platform);
            EXPECT_FALSE(replace_text("slow"));
            EXPECT_EQ(field.text(), "The quick fox");
            expect_no_key_left_down(sim.platform.transcript());
        }
    }

    Simulated sim(Os::Linux);
    sim.platform.on_key([](Key, bool) { throw std::logic_error("not the system's failure"); });
    EXPECT_THROW(replace_text("x"), std::logic_error);
}

TEST_F(Selection, SelectBackwardOnWindowsAndLinuxSendsShiftAndOneLeftTapPerCharacter) {
    for (Os os : {Os::Windows, Os::Linux}) {
        SCOPED_TRACE(os == Os::Windows ? "Windows" : "Linux");
        Simulated sim(os);
        SimulatedTextField field(sim.platform, "Some text, then " + PLACEHOLDER, 63, 0);
        EXPECT_TRUE(select_backward(37));
        EXPECT_EQ(field.selected(), "t, proofreading\u2026 don't click away...]");
        std::vector<std::string> taps;
        for (int i = 0; i < 37; ++i) taps.insert(taps.end(), {"down left", "up left", "pause 0.01"});
        EXPECT_THAT(sim.platform.transcript(),
                    ElementsAreArray(concat({before_injection(os),
                                             {"pause 0.05", "down shift", "pause 0.05"},
                                             taps,
                                             {"pause 0.05", "up shift", "pause 0.05"}})));
    }
}

TEST_F(Selection, SelectBackwardOfNothingSendsNothing) {
    for (Os os : {Os::Windows, Os::Linux, Os::MacOS})
        for (int chars : {0, -1, -37}) {
            Simulated sim(os);
            EXPECT_TRUE(select_backward(chars));
            EXPECT_THAT(sim.platform.transcript(), IsEmpty());
        }
}

TEST_F(Selection, SelectBackwardFailsOnARefusedKeyAndNeverLeavesShiftDown) {
    for (Key refused : {Key::Shift, Key::Left}) {
        Simulated sim(Os::Windows);
        SimulatedTextField field(sim.platform, "abcdef", 6, 0);
        sim.platform.fail_key(refused);
        EXPECT_FALSE(select_backward(3));
        expect_no_key_left_down(sim.platform.transcript());
        EXPECT_FALSE(field.holds(Modifier::Shift));
    }
}

// --- macOS -------------------------------------------------------------------------

TEST_F(Selection, CaptureOnMacOsAsksSystemEventsToCopyAndLogsDiagnostics) {
    LogCapture log;
    Simulated sim(Os::MacOS);
    SimulatedTextField field(sim.platform, "hello world", 6, 5);
    field.hold(Modifier::Alt);  // no modifier handling on macOS: the script names its own
    field.let_go(Modifier::Alt);
    sim.platform.set_clipboard("mine");

    EXPECT_EQ(get_selected_text(), "world");
    EXPECT_EQ(sim.platform.clipboard(), "mine");
    auto transcript = sim.platform.transcript();
    ASSERT_GE(transcript.size(), 2u);
    EXPECT_THAT(transcript[1], StartsWith(SENTINEL_WRITE));
    transcript[1] = "write <sentinel>";
    EXPECT_THAT(transcript, ElementsAre("read", "write <sentinel>", "osascript 3s " + testing::MAC_FRONTMOST_DIAG_SCRIPT,
                                        "osascript 3s " + testing::MAC_COPY_SCRIPT, "read", "write mine"));
    EXPECT_TRUE(log.contains("[INFO] velno.platform: [diag]")) << "diagnostics are logged at INFO";
    EXPECT_EQ(log.count("[diag]"), 3);
    for (const char* expected : {"TextEdit", "exited 0", "read 1 times", "captured 5 characters"})
        EXPECT_TRUE(log.contains(expected)) << expected;
}

// The log is kept in a file (~/.velno/logs/velno.log), and the user's text goes into
// no file but the history: the diagnostics say how much was copied, never what, nor
// what the user's clipboard held.
TEST_F(Selection, TheMacOsCaptureDiagnosticsCarryNeitherTheSelectionNorTheUsersClipboard) {
    const std::string marker = "Quillon-7731";
    const std::string clipboard_marker = "Marzipan-0042";
    struct Case {
        const char* name;
        std::string text;
        int start, length;
        bool accessibility;
        std::string captured;  // what the capture returns
        std::string logged;    // what the diagnostic line says of it
    };
    const std::string long_text = marker + " " + std::string(400, 'q') + " " + marker;
    const std::vector<Case> cases{
        {"a short selection", "my code is " + marker, 11, 12, true, marker, "captured 12 characters"},
        {"a selection longer than a log line", "x" + long_text, 1, 426, true, long_text, "captured 426 characters"},
        {"letters outside ASCII", "Grüße " + marker + " — ñ", 0, 22, true, "Grüße " + marker + " — ñ",
         "captured 22 characters"},
        {"System Events refuses the copy", "my code is " + marker, 11, 12, false, "", "captured nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Simulated sim(Os::MacOS);
        SimulatedTextField field(sim.platform, c.text, c.start, c.length);
        field.accessibility = c.accessibility;
        sim.platform.set_clipboard("the user's own " + clipboard_marker);

        EXPECT_EQ(get_selected_text(), c.captured);
        EXPECT_TRUE(log.contains("[diag] Clipboard read")) << "the diagnostics still run";
        EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        for (const auto& line : log.lines()) {
            EXPECT_THAT(line, Not(HasSubstr(marker)));
            EXPECT_THAT(line, Not(HasSubstr(clipboard_marker)));
            EXPECT_THAT(line, Not(HasSubstr("qqqq")));
        }
    }
}

TEST_F(Selection, CaptureOnMacOsGoesOnWhenOsascriptFailsOrIsRefused) {
    struct Case {
        const char* name;
        std::function<void(SimulatedPlatform&, SimulatedTextField&)> setup;
        std::string expected;
        std::vector<std::string> log_texts;
    };
    const std::vector<Case> cases{
        {"no Accessibility permission",
         [](SimulatedPlatform&, SimulatedTextField& f) { f.accessibility = false; }, "",
         {"exited 1", "not allowed to send keystrokes", "read 17 times"}},
        {"the diagnostic query times out",
         [](SimulatedPlatform& p, SimulatedTextField& f) {
             p.on_script([&p, &f](const std::string& script) -> ScriptResult {
                 if (script == testing::MAC_FRONTMOST_DIAG_SCRIPT) throw ScriptError("osascript did not finish within 3.0 s");
                 p.set_clipboard("world");
                 return {};
             });
         },
         "world", {"did not finish within 3.0 s"}},
        {"osascript is missing",
         [](SimulatedPlatform& p, SimulatedTextField&) {
             p.on_script([](const std::string&) -> ScriptResult { throw ScriptError("cannot start osascript"); });
         },
         "", {"cannot start osascript"}},
        {"the clipboard cannot be read at first", [](SimulatedPlatform& p, SimulatedTextField&) { p.fail_clipboard_reads(1); },
         "world", {"[ERROR] velno.platform: [diag]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Simulated sim(Os::MacOS);
        SimulatedTextField field(sim.platform, "hello world", 6, 5);
        sim.platform.set_clipboard("mine");
        c.setup(sim.platform, field);
        EXPECT_EQ(get_selected_text(), c.expected);
        EXPECT_THAT(sim.platform.clipboard(), Not(HasSubstr("velno-copy-pending")));
        for (const auto& text : c.log_texts) EXPECT_TRUE(log.contains(text)) << text;
        EXPECT_THAT(sim.platform.transcript("down"), IsEmpty()) << "no keys are injected on macOS";
    }
}

TEST_F(Selection, ReplaceOnMacOsRunsThePasteScript) {
    const std::string accessibility_line =
        "[ERROR] velno.platform: osascript paste failed (exit 1): execution error: System Events got an error: "
        "osascript is not allowed to send keystrokes. (1002) -- likely missing Accessibility permission for this "
        "build (see Settings > Permissions, or System Settings > Privacy & Security > Accessibility)";
    {
        LogCapture log;
        Simulated sim(Os::MacOS);
        SimulatedTextField field(sim.platform, "The quick fox", 4, 5);
        EXPECT_TRUE(replace_text("slow"));
        EXPECT_EQ(field.text(), "The slow fox");
        EXPECT_THAT(sim.platform.transcript(),
                    ElementsAre("write slow", "pause 0.05", "osascript 5s " + testing::MAC_PASTE_SCRIPT, "pause 0.05"));
        EXPECT_EQ(log.count("[ERROR]"), 0);
    }
    {
        LogCapture log;
        Simulated sim(Os::MacOS);
        SimulatedTextField field(sim.platform, "The quick fox", 4, 5);
        field.accessibility = false;
        EXPECT_FALSE(replace_text("slow"));
        EXPECT_EQ(field.text(), "The quick fox");
        EXPECT_EQ(log.count(accessibility_line), 1) << ::testing::PrintToString(log.lines());
    }
    {
        LogCapture log;
        Simulated sim(Os::MacOS);
        sim.platform.on_script([](const std::string&) -> ScriptResult { throw ScriptError("osascript: timed out"); });
        EXPECT_FALSE(replace_text("slow"));
        EXPECT_TRUE(log.contains("[ERROR] velno.platform: Failed to run osascript for paste"));
        EXPECT_TRUE(log.contains("osascript: timed out")) << "logged with the failure";
    }
    {
        Simulated sim(Os::MacOS);
        sim.platform.fail_clipboard_writes(-1);
        EXPECT_THROW(replace_text("slow"), PlatformError) << "a clipboard failure reaches the caller";
        EXPECT_THAT(sim.platform.transcript("osascript"), IsEmpty());
    }
}

TEST_F(Selection, SelectBackwardOnMacOsRunsTheRepeatScript) {
    struct Case {
        const char* name;
        std::function<ScriptResult(const std::string&)> answer;
        bool expected;
    };
    const std::vector<Case> cases{
        {"exit 0", [](const std::string&) { return ScriptResult{0, "", ""}; }, true},
        {"exit 1", [](const std::string&) { return ScriptResult{1, "", "not allowed"}; }, false},
        {"time-out",
         [](const std::string&) -> ScriptResult { throw ScriptError("osascript did not finish within 5.0 s"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Simulated sim(Os::MacOS);
        sim.platform.on_script(c.answer);
        EXPECT_EQ(select_backward(47), c.expected);
        EXPECT_THAT(sim.platform.transcript("osascript"),
                    ElementsAre("osascript 5s tell application \"System Events\"\n"
                                "    repeat 47 times\n"
                                "        key code 123 using shift down\n"
                                "    end repeat\n"
                                "end tell"));
    }
}

// --- the active application --------------------------------------------------------

TEST_F(Selection, ActiveAppNameFollowsTheSystem) {
    struct Case {
        const char* name;
        Os os;
        std::function<void(SimulatedPlatform&)> setup;
        std::string expected;
        std::vector<std::string> transcript;
    };
    const std::string query = "osascript 2s " + testing::MAC_FRONTMOST_SCRIPT;
    const auto answer = [](ScriptResult r) {
        return [r](SimulatedPlatform& p) { p.on_script([r](const std::string&) { return r; }); };
    };
    const std::vector<Case> cases{
        {"macOS", Os::MacOS, answer({0, "  Safari\n", ""}), "Safari", {query}},
        {"macOS, blank answer", Os::MacOS, answer({0, " \n", ""}), "", {query}},
        {"macOS, refused", Os::MacOS, answer({1, "Safari", "error"}), "", {query}},
        {"macOS, time-out", Os::MacOS,
         [](SimulatedPlatform& p) {
             p.on_script([](const std::string&) -> ScriptResult { throw ScriptError("timed out"); });
         },
         "", {query}},
        {"Windows", Os::Windows, [](SimulatedPlatform& p) { p.set_foreground_window(0x42, "Untitled - Notepad"); },
         "Untitled - Notepad", {"foreground", "title length", "title 19"}},
        {"Windows, untitled window", Os::Windows, [](SimulatedPlatform& p) { p.set_foreground_window(0x42, ""); }, "",
         {"foreground", "title length"}},
        {"Windows, no foreground window", Os::Windows, [](SimulatedPlatform&) {}, "", {"foreground"}},
        {"Linux", Os::Linux, [](SimulatedPlatform& p) { p.set_foreground_window(0x42, "Editor"); }, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Simulated sim(c.os);
        c.setup(sim.platform);
        EXPECT_EQ(get_active_app_name(), c.expected);
        EXPECT_THAT(sim.platform.transcript(), ElementsAreArray(c.transcript));
    }
}

TEST_F(Selection, SystemTestsFollowTheCurrentSystem) {
    const std::vector<std::tuple<Os, bool, bool>> cases{
        {Os::MacOS, true, false}, {Os::Windows, false, true}, {Os::Linux, false, false}};
    for (const auto& [os, mac, windows] : cases) {
        Simulated sim(os);
        EXPECT_EQ(is_macos(), mac);
        EXPECT_EQ(is_windows(), windows);
    }
}

}  // namespace
}  // namespace velno

namespace velno {
namespace {

// A terminal copies with Ctrl+Shift+C and pastes with Ctrl+Shift+V: Ctrl+C would
// interrupt the program in it, Ctrl+V would type a control character. No final line
// break goes either way: pasted into a shell it would run the line.
TEST_F(Selection, InATerminalCopyAndPasteAreCtrlShiftCAndCtrlShiftV) {
    Simulated sim(Os::Linux);
    sim.platform.set_clipboard("mine");
    std::set<Key> held;
    sim.platform.on_key([&](Key key, bool down) {
        if (!down) {
            held.erase(key);
            return;
        }
        held.insert(key);
        // The terminal copies only on exactly Ctrl+Shift+C.
        if (key == Key::C && held == std::set<Key>{Key::Ctrl, Key::Shift, Key::C})
            sim.platform.set_clipboard("ls -la /tmp\n");  // a triple-clicked line
    });
    EXPECT_EQ(get_selected_text(WindowKind::Terminal), "ls -la /tmp") << "without its line break";
    EXPECT_EQ(sim.platform.clipboard(), "mine") << "the user's clipboard text is back";
    const std::vector<std::string> copy_keys = sim.platform.transcript("down ");
    EXPECT_THAT(copy_keys, Not(Contains("down v")));
    expect_no_key_left_down(sim.platform.transcript());

    sim.platform.clear_transcript();
    EXPECT_TRUE(replace_text("ls -la /var\r\n", WindowKind::Terminal));
    EXPECT_EQ(sim.platform.clipboard(), "ls -la /var") << "a final line break would run the command";
    const auto lines = sim.platform.transcript();
    const auto first_down = std::find(lines.begin(), lines.end(), "down ctrl");
    ASSERT_NE(first_down, lines.end()) << ::testing::PrintToString(lines);
    EXPECT_THAT(std::vector<std::string>(first_down, lines.end()),
                ElementsAre("down ctrl", "down shift", "pause 0.05", "down v", "pause 0.05", "up v", "pause 0.05",
                            "up shift", "up ctrl", "pause 0.05"));
    // An ordinary window still gets the plain chord.
    sim.platform.clear_transcript();
    EXPECT_TRUE(replace_text("x", WindowKind::Ordinary));
    EXPECT_THAT(sim.platform.transcript("down "), ElementsAre("down ctrl", "down v"));
}

}  // namespace
}  // namespace velno
