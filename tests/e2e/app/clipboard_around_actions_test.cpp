// What a Proofread of the built velno leaves on the clipboard: every format the user
// had (an image, rich text) is offered again afterwards, and a copy made while the
// answer was awaited is kept rather than overwritten with the older clipboard.

#include <gtest/gtest.h>

#include <chrono>
#include <map>

// The fake server (cpp-httplib) comes before the fixture's X11 headers, whose macros
// clash with its names.
#include "support/fake_openai_server.h"
#include "support/child_process.h"
#include "support/x11_selection_peer.h"
#include "e2e/app/velno_desktop_fixture.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using testing::clipboard_text;
using testing::FakeOpenAiServer;
using testing::SelectionPeer;
using testing::set_clipboard_text;
using testing::wait_until;

const std::string PROOFREAD_PLACEHOLDER = "[Hang tight, proofreading\u2026 don't click away...]";
const std::string SELECTED = "i has a apple";
const std::string ANSWER = "I have an apple.";

// What another application gets when it pastes the clipboard as `target`; absent when refused.
std::optional<std::string> paste_as(const std::string& target) {
    auto options = ChildProcessOptions::capturing();
    options.separate_error = true;
    const ChildResult r = run_child("xclip", {"-selection", "clipboard", "-o", "-t", target}, 10s, options);
    if (r.timed_out || r.status != 0) return std::nullopt;
    return r.output;
}

std::string png_bytes() {
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>(i * 37 & 0xFF));
    return bytes;
}

class ClipboardAroundActions : public testing::VelnoDesktopTest {
protected:
    void SetUp() override {
        VelnoDesktopTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(start_velno(
            {{"provider", "ollama"}, {"ollama_base_url", fake_.base_url()}, {"ollama_model", "fake-model"}}));
        fake_.answer_text(ANSWER);
    }

    // Every format of `formats` is offered on the clipboard with its exact bytes.
    static bool offers(const std::map<std::string, std::string>& formats) {
        for (const auto& [target, data] : formats)
            if (paste_as(target) != data) return false;
        return true;
    }

    FakeOpenAiServer fake_;
};

TEST_F(ClipboardAroundActions, AnImageAndRichTextOnTheClipboardAreOfferedAgainAfterAProofread) {
    const std::map<std::string, std::string> users_clipboard{
        {"image/png", png_bytes()}, {"text/html", "<p>My <b>notes</b></p>"}, {"UTF8_STRING", "My notes"}};
    SelectionPeer user_app;
    user_app.own(users_clipboard);
    ASSERT_TRUE(offers(users_clipboard));

    auto field = open_field(SELECTED, {0, 13});
    press("ctrl+alt+p");
    EXPECT_EQ(field->wait_for([](const auto& s) { return s.text == ANSWER; }, 20s).text, ANSWER) << output();
    ASSERT_EQ(wait_for_history(1).size(), 1u) << "the action has finished" << output();

    EXPECT_FALSE(user_app.owns()) << "velno took the clipboard for its pastes";
    EXPECT_TRUE(wait_until([&] { return offers(users_clipboard); }, 10s)) << output();
    EXPECT_NE(clipboard_text(), PROOFREAD_PLACEHOLDER);
}

TEST_F(ClipboardAroundActions, ACopyMadeWhileTheAnswerIsAwaitedIsLeftInPlace) {
    set_clipboard_text("the user's older clipboard");
    fake_.hold();
    auto field = open_field(SELECTED, {0, 13});
    press("ctrl+alt+p");
    EXPECT_EQ(field->wait_for([](const auto& s) { return s.text == PROOFREAD_PLACEHOLDER; }).text,
              PROOFREAD_PLACEHOLDER)
        << output();
    ASSERT_TRUE(fake_.wait_for_requests(1)) << output();
    // While the answer is awaited, the user's clipboard is theirs again.
    ASSERT_TRUE(wait_until([] { return clipboard_text() == "the user's older clipboard"; }, 10s)) << output();

    const std::map<std::string, std::string> copied{{"image/png", png_bytes()}, {"UTF8_STRING", "copied meanwhile"}};
    SelectionPeer other_app;
    other_app.own(copied);
    fake_.release();

    EXPECT_EQ(field->wait_for([](const auto& s) { return s.text == ANSWER; }, 20s).text, ANSWER) << output();
    ASSERT_EQ(wait_for_history(1).size(), 1u) << "the action has finished" << output();
    EXPECT_TRUE(wait_until([&] { return offers(copied); }, 10s)) << "the copy, not the older clipboard\n" << output();
}

}  // namespace
}  // namespace velno
