// The built velno killed in the middle of a Proofread, then started again, as a user
// meets it: the selected text it had replaced by its placeholder is in the History,
// marked as interrupted, with a notice that says so; a key it was holding down is let
// go of, so the next key the user types arrives as typed. The ordered quit (SIGTERM)
// in the middle of a keystroke leaves no key down either.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/fake_openai_server.h"
// After httplib (through the fake server): Xlib's macros clash with its names.
#include "e2e/app/velno_desktop_fixture.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace velno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::contains;
using testing::FakeOpenAiServer;
using testing::TextTarget;
using testing::wait_until;

const std::string PROOFREAD_PLACEHOLDER = "[Hang tight, proofreading\u2026 don't click away...]";
const std::string TEXT = "Hello, i has a apple. Bye";
const std::string SELECTED = "i has a apple.";
const std::string WITH_PLACEHOLDER = "Hello, " + PROOFREAD_PLACEHOLDER + " Bye";
const std::string NOTICE = "Velno was interrupted while rewriting your text. Your original text is in History.";
// The drawn notice's border is the palette's danger colour, found nowhere else on the
// Home page.
constexpr unsigned long NOTICE_BORDER = 0xef4444;

class InterruptedAction : public testing::VelnoDesktopTest {
protected:
    void TearDown() override {
        // A key a failed check left down would spoil every later test on the display.
        if (x_)
            for (unsigned code : keys_down()) XTestFakeKeyEvent(x_->get(), code, False, CurrentTime);
        if (x_) XSync(x_->get(), False);
    }

    // The keycodes the X server has down now.
    std::vector<unsigned> keys_down() {
        char map[32] = {};
        XSync(x_->get(), False);
        XQueryKeymap(x_->get(), map);
        std::vector<unsigned> down;
        for (unsigned code = 8; code < 256; ++code)
            if (map[code / 8] & (1 << (code % 8))) down.push_back(code);
        return down;
    }
    std::string names(const std::vector<unsigned>& codes) {
        std::string out;
        for (unsigned code : codes) {
            const KeySym sym = XkbKeycodeToKeysym(x_->get(), static_cast<KeyCode>(code), 0, 0);
            out += (out.empty() ? "" : " ") + std::string(sym ? XKeysymToString(sym) : "?");
        }
        return out.empty() ? "(none)" : out;
    }
    bool down(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(x_->get(), sym);
        for (unsigned each : keys_down())
            if (each == code) return true;
        return false;
    }

    fs::path recovery_file() const { return home_.config_dir() / "recovery.json"; }

    // Starts velno again in the same home, as the user would after the kill.
    void restart_velno(const json& config) {
        main_window_ = 0;
        ASSERT_NO_FATAL_FAILURE(start_velno(config));
    }

    // Presses Proofread on a selection of `text` and returns once the placeholder
    // stands in the field and the provider (held) has the request.
    std::unique_ptr<TextTarget> proofread_until_placeholder(FakeOpenAiServer& fake) {
        fake.hold();
        auto field = open_field(TEXT, {7, 14});
        press("ctrl+alt+p");
        EXPECT_EQ(field->wait_for([&](const auto& s) { return s.text == WITH_PLACEHOLDER; }).text, WITH_PLACEHOLDER)
            << output();
        EXPECT_TRUE(fake.wait_for_requests(1)) << output();
        return field;
    }

    void kill_velno() {
        velno_->process().kill();
        ASSERT_TRUE(velno_->process().wait_for(20s).has_value());
    }

    // A plain "q" typed into `field` arrives as q, not as Shift+Q or Ctrl+Q.
    void expect_plain_key_arrives(TextTarget& field) {
        ASSERT_TRUE(field.focus()) << "the field did not get the keyboard focus back";
        const size_t before = field.state().keys.size();
        ASSERT_TRUE(testing::xdotool({"key", "q"}));
        const auto after = field.wait_for([&](const auto& s) { return s.keys.size() > before; });
        ASSERT_GT(after.keys.size(), before);
        EXPECT_EQ(after.keys.back(), "Q") << "the key arrived with a modifier held";
        EXPECT_NE(after.text.find('q'), std::string::npos) << after.text;
    }
};

TEST_F(InterruptedAction, AKillAtThePlaceholderLeavesTheTextToTheNextStartWhichPutsItInHistoryAndSaysSo) {
    FakeOpenAiServer fake;
    ASSERT_NO_FATAL_FAILURE(start_velno(testing::stand_in_provider(fake.base_url())));
    auto field = proofread_until_placeholder(fake);
    ASSERT_FALSE(::testing::Test::HasFailure());
    EXPECT_EQ(x_->count_pixels(main_window_, NOTICE_BORDER), 0u) << "a start with nothing to recover says nothing";

    // While the provider works, the selected text is on disk for the user alone.
    EXPECT_EQ(testing::mode_text(recovery_file()), "0600");
    const json kept = json::parse(testing::read_file(recovery_file()), nullptr, false);
    EXPECT_EQ(kept.is_object() ? kept.value("original", "") : "(no record)", SELECTED);
    EXPECT_FALSE(contains(output(), "i has a apple")) << "the text reached the log";

    ASSERT_NO_FATAL_FAILURE(kill_velno());
    fake.release();
    EXPECT_EQ(field->state().text, WITH_PLACEHOLDER) << "nothing put the text back";

    ASSERT_NO_FATAL_FAILURE(restart_velno(testing::stand_in_provider(fake.base_url())));
    const auto entries = wait_for_history(1);
    ASSERT_EQ(entries.size(), 1u) << testing::read_file(home_.config_dir() / "history.json");
    expect_entry(entries[0], "proofread", "Ollama", SELECTED, "");
    EXPECT_EQ(entries[0].value("status", ""), "interrupted");
    EXPECT_FALSE(fs::exists(recovery_file()));
    EXPECT_TRUE(wait_until([&] { return x_->count_pixels(main_window_, NOTICE_BORDER) > 100; }, 5s))
        << "no notice over the main window\n"
        << output();
    EXPECT_TRUE(contains(output(), "[INFO] velno.main: Notice: " + NOTICE)) << output();
    EXPECT_FALSE(contains(output(), "i has a apple")) << "the text reached the log";
    EXPECT_EQ(field->state().text, WITH_PLACEHOLDER) << "the start typed nothing";
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

// Started in the tray (as at login), velno has no window to show the notice over: its
// tray icon says it instead.
TEST_F(InterruptedAction, StartedInTheTrayAfterAKillItsTrayIconSaysTheTextIsInHistory) {
    auto trayer = ChildProcess::start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                                                 "100", "--heighttype", "pixel", "--height", "32"});
    ASSERT_TRUE(wait_until([&] { return x_->tray_host_running(); }, 20s));
    FakeOpenAiServer fake;
    ASSERT_NO_FATAL_FAILURE(start_velno(testing::stand_in_provider(fake.base_url())));
    auto field = proofread_until_placeholder(fake);
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_NO_FATAL_FAILURE(kill_velno());
    fake.release();

    velno_ = std::make_unique<testing::VelnoProcess>(home_.path(), std::vector<std::string>{"--minimized"});
    const long pid = velno_->process().pid();
    ASSERT_TRUE(wait_until([&] { return x_->tray_icon_of(pid, trayer->pid()).has_value(); }, 30s))
        << "velno's icon never showed in the tray\n"
        << output();
    EXPECT_TRUE(wait_until([&] { return x_->popup_of(pid).has_value(); }, 10s)) << "no message from the tray icon\n"
                                                                                 << output();
    EXPECT_TRUE(contains(output(), "[INFO] velno.main: Notice: " + NOTICE)) << output();
    EXPECT_FALSE(x_->top_level_of(pid).has_value()) << "the main window showed";
    EXPECT_EQ(wait_for_history(1).size(), 1u);
    velno_->process().terminate();
    EXPECT_TRUE(velno_->process().wait_for(20s).has_value());
    trayer->terminate();
    trayer->wait_for(10s);
}

// The field stops velno the moment the select-back's first Shift+Left arrives: Shift
// is then held for the dozens of Left taps still to come, whatever the machine's load.
TEST_F(InterruptedAction, AKillInTheMiddleOfTheSelectBackLeavesNoKeyDownOnceVelnoStartsAgain) {
    FakeOpenAiServer fake;
    fake.answer_text("I have an apple.");
    ASSERT_NO_FATAL_FAILURE(start_velno(testing::stand_in_provider(fake.base_url())));
    ASSERT_EQ(names(keys_down()), "(none)");
    auto field = std::make_unique<TextTarget>(home_.path(), "i has a apple", std::pair{0, 13}, std::nullopt,
                                              TextTarget::Copying::Plain,
                                              TextTarget::SignalOnKeys{"Shift+Left", velno_->process().pid(), SIGKILL});
    ASSERT_TRUE(field->focus());
    ASSERT_EQ(field->wait_for([](const auto& s) { return s.selected == "i has a apple"; }).selected, "i has a apple");
    press("ctrl+alt+p");
    ASSERT_TRUE(velno_->process().wait_for(30s).has_value()) << "the field never saw the select-back\n" << output();
    ASSERT_TRUE(down(XK_Shift_L)) << "the kill came after the select-back; keys down: " << names(keys_down());
    const json left = json::parse(testing::read_file(recovery_file()), nullptr, false);
    EXPECT_EQ(left.is_object() ? left.value("keys", std::vector<std::string>{}) : std::vector<std::string>{},
              (std::vector<std::string>{"left", "shift_l"}))
        << "the Left key and the Shift key the select-back chose (the one the user is not holding)";

    ASSERT_NO_FATAL_FAILURE(restart_velno(testing::stand_in_provider(fake.base_url())));
    EXPECT_EQ(names(keys_down()), "(none)") << output();
    EXPECT_TRUE(contains(output(), "[WARNING] velno.recovery: The previous run ended while it held keys down; let go "
                                   "of left, shift_l"))
        << output();
    ASSERT_NO_FATAL_FAILURE(expect_plain_key_arrives(*field));
    // The placeholder was still in the field: its text is in History.
    const auto entries = wait_for_history(1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].value("status", ""), "interrupted");
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

// A logout or `kill` quits the ordered way: the keystroke under way finishes first,
// so nothing is left down and nothing is left to recover.
TEST_F(InterruptedAction, ATerminationInTheMiddleOfTheSelectBackEndsWithNoKeyDown) {
    FakeOpenAiServer fake;
    fake.answer_text("I have an apple.");
    ASSERT_NO_FATAL_FAILURE(start_velno(testing::stand_in_provider(fake.base_url())));
    auto field = std::make_unique<TextTarget>(home_.path(), "i has a apple", std::pair{0, 13}, std::nullopt,
                                              TextTarget::Copying::Plain,
                                              TextTarget::SignalOnKeys{"Shift+Left", velno_->process().pid(), SIGTERM});
    ASSERT_TRUE(field->focus());
    ASSERT_EQ(field->wait_for([](const auto& s) { return s.selected == "i has a apple"; }).selected, "i has a apple");
    press("ctrl+alt+p");
    const auto status = velno_->process().wait_for(30s);
    ASSERT_TRUE(status.has_value()) << output();
    EXPECT_EQ(*status, 0) << output();
    EXPECT_TRUE(contains(output(), "Received SIGTERM, quitting")) << output();
    EXPECT_EQ(names(keys_down()), "(none)");
    EXPECT_EQ(field->state().text, "I have an apple.") << "the action finished before the program ended";
    EXPECT_FALSE(fs::exists(recovery_file()));
    ASSERT_NO_FATAL_FAILURE(expect_plain_key_arrives(*field));
}

}  // namespace
}  // namespace velno
