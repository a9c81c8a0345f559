// Proofread with the built velno while the desktop runs a layout other than US: the
// hotkey is pressed on its physical keys through XTest, and the answer must replace
// the selection in the Qt field, which takes the copy, Shift+Left and paste keys velno
// injects under that layout.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/fake_openai_server.h"
#include "support/keyboard_layout.h"
#include "support/text_target.h"
#include "support/wait_until.h"
#include "e2e/app/velno_desktop_fixture.h"

// After the HTTP server's header: Xlib defines macros that clash with its names.
#include <X11/extensions/XTest.h>

namespace velno {
namespace {

using namespace std::chrono_literals;
using testing::clipboard_text;
using testing::FakeOpenAiServer;
using testing::ScopedKeyboardLayout;
using testing::set_clipboard_text;
using testing::wait_until;

class ProofreadUnderLayouts : public testing::VelnoDesktopTest {
protected:
    // Ctrl+Alt+P on the left Ctrl, left Alt and the key a US keyboard has P on.
    void press_proofread() {
        const unsigned keys[] = {testing::keycode_of_key_name("LCTL"), testing::keycode_of_key_name("LALT"),
                                 testing::keycode_of_key_name("AD10")};
        for (unsigned key : keys) ASSERT_NE(key, 0u);
        Display* display = x_->get();
        for (unsigned key : keys) XTestFakeKeyEvent(display, key, True, CurrentTime);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
        XSync(display, False);
    }
};

TEST_F(ProofreadUnderLayouts, TheAnswerReplacesTheSelectionUnderRussianGermanAndFrenchLayouts) {
    FakeOpenAiServer fake;
    ASSERT_NO_FATAL_FAILURE(start_velno(
        {{"provider", "ollama"}, {"ollama_base_url", fake.base_url()}, {"ollama_model", "fake-model"}}));
    const std::string user_clipboard = "the user's own clipboard text";
    set_clipboard_text(user_clipboard);
    struct Layout {
        const char* layouts;
        int group;
    };
    const std::vector<Layout> layouts{{"ru", 0}, {"ru,us", 0}, {"de", 0}, {"fr", 0}};
    std::size_t requests = 0;
    for (const Layout& l : layouts) {
        const std::string selected = "i has a apple";
        const std::string answer = std::string("I have an apple (") + l.layouts + ").";
        fake.answer_text(answer);
        auto field = open_field("Note: " + selected, {6, 13});
        ScopedKeyboardLayout layout(l.layouts, l.group);
        SCOPED_TRACE(layout.description());
        // The hotkey's reservation is made again on the keyboard-change notice.
        std::this_thread::sleep_for(500ms);

        fake.hold();
        ASSERT_NO_FATAL_FAILURE(press_proofread());
        ASSERT_TRUE(fake.wait_for_requests(++requests)) << output();
        EXPECT_EQ(field->wait_for([](const auto& s) { return s.text.find("Hang tight") != std::string::npos; }).text,
                  "Note: [Hang tight, proofreading\u2026 don't click away...]")
            << "the placeholder replaced the selection";
        fake.release();
        const auto after = field->wait_for([&](const auto& s) { return s.text == "Note: " + answer; }, 20s);
        EXPECT_EQ(after.text, "Note: " + answer) << output();
        EXPECT_TRUE(wait_until([&] { return clipboard_text() == user_clipboard; }, 5s)) << clipboard_text();
    }
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

}  // namespace
}  // namespace velno
