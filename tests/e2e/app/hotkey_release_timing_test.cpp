// A Proofread as people press it: Ctrl and Alt are let go of at any moment after the
// hotkey, in either order, not within a millisecond as a test tool does. Whatever the
// timing, the selected line (and only it) is replaced by the answer, in a Qt field and
// in a GTK one. The keys come through XTest one by one, with the pauses between them.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/fake_openai_server.h"
#include "support/gtk_text_field.h"
#include "e2e/app/velno_desktop_fixture.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace velno {
namespace {

using namespace std::chrono_literals;
using testing::FakeOpenAiServer;

const std::string BEFORE = "before line\n", LINE = "i has a apple", AFTER = "\nafter line";
const std::string ANSWER = "I have an apple.";

struct Timing {
    const char* name;
    std::chrono::milliseconds after_p;  // from P's release to the first modifier's
    bool ctrl_first;
};

const Timing TIMINGS[] = {
    {"together with P", 0ms, true},   {"together with P, Alt first", 0ms, false},
    {"0.03 s, Ctrl first", 30ms, true}, {"0.03 s, Alt first", 30ms, false},
    {"0.1 s, Ctrl first", 100ms, true}, {"0.1 s, Alt first", 100ms, false},
    {"0.25 s, Ctrl first", 250ms, true}, {"0.25 s, Alt first", 250ms, false},
    {"0.5 s, Ctrl first", 500ms, true}, {"0.5 s, Alt first", 500ms, false},
};

class HotkeyReleaseTiming : public testing::VelnoDesktopTest {
protected:
    void start() {
        fake_.answer_text(ANSWER);
        ASSERT_NO_FATAL_FAILURE(start_velno(testing::stand_in_provider(fake_.base_url())));
    }

    // Ctrl+Alt+P as a person types it: each key on its own, P let go after 60 ms,
    // then the modifiers at the case's moment, 20 ms apart.
    void press_hotkey(const Timing& timing) {
        Display* d = x_->get();
        const unsigned ctrl = XKeysymToKeycode(d, XK_Control_L), alt = XKeysymToKeycode(d, XK_Alt_L),
                       p = XKeysymToKeycode(d, XK_p);
        const auto key = [&](unsigned code, bool down) {
            XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
            XSync(d, False);
        };
        key(ctrl, true);
        std::this_thread::sleep_for(40ms);
        key(alt, true);
        std::this_thread::sleep_for(40ms);
        key(p, true);
        std::this_thread::sleep_for(60ms);
        key(p, false);
        std::this_thread::sleep_for(timing.after_p);
        key(timing.ctrl_first ? ctrl : alt, false);
        std::this_thread::sleep_for(20ms);
        key(timing.ctrl_first ? alt : ctrl, false);
    }

    FakeOpenAiServer fake_;
};

TEST_F(HotkeyReleaseTiming, InAQtFieldTheSelectedLineIsReplacedWheneverCtrlAndAltAreLetGo) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string expected = BEFORE + ANSWER + AFTER;
    for (size_t i = 0; i < std::size(TIMINGS); ++i) {
        const Timing& timing = TIMINGS[i];
        SCOPED_TRACE(timing.name);
        auto field = open_field(BEFORE + LINE + AFTER,
                                {static_cast<int>(BEFORE.size()), static_cast<int>(LINE.size())});
        press_hotkey(timing);
        ASSERT_TRUE(fake_.wait_for_requests(i + 1)) << "no request: the copy went wrong\n" << output();
        const auto after = field->wait_for([&](const auto& s) { return s.text == expected; }, 15s);
        EXPECT_EQ(after.text, expected) << "keys the field got: " << ::testing::PrintToString(after.keys);
        EXPECT_EQ(fake_.user_text_of(i), LINE);
    }
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

TEST_F(HotkeyReleaseTiming, InAGtkFieldTheSelectedLineIsReplacedWheneverCtrlAndAltAreLetGo) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string expected = BEFORE + ANSWER + AFTER;
    for (size_t i = 0; i < std::size(TIMINGS); ++i) {
        const Timing& timing = TIMINGS[i];
        SCOPED_TRACE(timing.name);
        testing::GtkTextField field(home_.path(), BEFORE + LINE + AFTER);
        ASSERT_TRUE(field.focus());
        ASSERT_TRUE(field.select_line(1));
        ASSERT_TRUE(testing::wait_until([&] { return field.selected() == LINE; }, 5s)) << field.selected();
        press_hotkey(timing);
        ASSERT_TRUE(fake_.wait_for_requests(i + 1)) << "no request: the copy went wrong\n" << output();
        EXPECT_EQ(fake_.user_text_of(i), LINE);
        // The action is over once its history entry is written; only then is the
        // text read (reading it selects all of it).
        EXPECT_EQ(wait_for_history(i + 1).size(), i + 1) << output();
        EXPECT_EQ(field.text(), expected) << output();
    }
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

}  // namespace
}  // namespace velno
