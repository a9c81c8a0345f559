// Dictation of the built velno as a user meets it: a real Qt text field has the
// focus, Right Alt is held through XTest, espeak-ng's sentence is played into the
// session's virtual microphone (PortAudio records it for real), and the first
// dictation installs the speech engine stand-ins from the fake release and model
// hosts. The provider that fixes the grammar is a chat-completions stand-in that
// marks what it rewrote.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ai/prompts.h"
#include "speech/whisper_server.h"
#include "support/fake_openai_server.h"
#include "support/fake_speech_hosts.h"
#include "support/real_engines.h"
#include "support/virtual_microphone.h"
#include "support/xterm_window.h"
// After httplib (through the fake servers): Xlib's macros clash with its names.
#include "e2e/app/velno_desktop_fixture.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::clipboard_text;
using testing::contains;
using testing::FakeOpenAiServer;
using testing::FakeSpeechHosts;
using testing::set_clipboard_text;
using testing::TextTarget;
using testing::wait_until;

const std::string HEARD = "hello from the stand-in";
const std::string FIXED = std::string(FakeOpenAiServer::REWRITE_PREFIX) + HEARD;
const std::string USER_CLIPBOARD = "the user's own clipboard text";

class Dictation : public testing::VelnoDesktopTest {
protected:
    void SetUp() override {
        VelnoDesktopTest::SetUp();
        if (IsSkipped()) return;
        // A speech server of another test run on this machine may still be ending.
        wait_until([] { return !testing::port_listening(WHISPER_SERVER_PORT); }, 60s);
        ASSERT_FALSE(testing::port_listening(WHISPER_SERVER_PORT)) << "something listens on 127.0.0.1:8097";
    }

    // `more` adds to the configuration or changes it; `env` is added to the speech
    // hosts' environment.
    void start(const std::string& mode, const json& more = json::object(),
               const std::map<std::string, std::string>& env = {}) {
        json config = {{"provider", "ollama"},
                       {"ollama_base_url", provider_.base_url()},
                       {"ollama_model", "fake-model"},
                       {"dictation_mode", mode},
                       {"whisper_model_tier", "whisper_tiny"}};
        config.update(more);
        auto environment = hosts_.environment();
        environment["VELNO_FAKE_WHISPER_LOG"] = whisper_log().string();
        environment.insert(env.begin(), env.end());
        ASSERT_NO_FATAL_FAILURE(start_velno(config, environment));
        set_clipboard_text(USER_CLIPBOARD);
    }

    // Where the speech engine stand-ins note each start and each request, one JSON
    // object a line.
    std::filesystem::path whisper_log() const { return home_.path() / "whisper.jsonl"; }
    // The language field of each transcription request the stand-in server got.
    std::vector<std::string> languages_asked() const {
        std::vector<std::string> languages;
        for (const std::string& line : testing::lines_of(testing::read_file(whisper_log()))) {
            const json record = json::parse(line, nullptr, false);
            if (record.value("event", "") == "inference") languages.push_back(record.value("language", ""));
        }
        return languages;
    }

    // The dictation key held down and let go of, as a user holds it. A test that
    // stops while it is down lets go of it at its end.
    void hold_dictation_key() {
        dictation_key_down_ = true;
        ASSERT_TRUE(testing::xdotool({"keydown", "Alt_R"}));
    }
    void let_go_of_dictation_key() {
        dictation_key_down_ = false;
        ASSERT_TRUE(testing::xdotool({"keyup", "Alt_R"}));
    }
    void TearDown() override {
        if (dictation_key_down_) testing::xdotool({"keyup", "Alt_R"});
    }
    // Says the sentence into the microphone and returns once it has been played.
    static void speak() {
        auto player = testing::play_into_microphone(testing::spoken_wav());
        ASSERT_TRUE(player->wait_for(30s).has_value()) << "the sentence did not finish playing";
    }

    // The dictation indicator of this velno, if one shows. It is told from the other
    // popups by its size: the pointer an earlier test left over the main window opens
    // a tooltip there too.
    std::optional<testing::X11Display::Placed> indicator() {
        for (const auto& popup : x_->popups_of(velno_->process().pid()))
            if (popup.width == 292 && popup.height == 150) return popup;
        return std::nullopt;
    }
    bool indicator_shows() {
        return wait_until([&] { return indicator().has_value(); }, 10s);
    }
    bool indicator_gone() {
        return wait_until([&] { return !indicator().has_value(); }, 30s);
    }

    FakeOpenAiServer provider_;
    FakeSpeechHosts hosts_;
    bool dictation_key_down_ = false;
};

TEST_F(Dictation, HoldSpeakReleaseTypesTheFixedSentenceAndTheNextOneGetsItsSpace) {
    ASSERT_NO_FATAL_FAILURE(start("hybrid", {{"dictation_language", "French"}}));
    auto field = open_field("", {0, 0});

    hold_dictation_key();
    EXPECT_TRUE(indicator_shows()) << output();
    EXPECT_TRUE(field->state().focused) << "the indicator took the focus";
    ASSERT_NO_FATAL_FAILURE(speak());
    let_go_of_dictation_key();

    // The first dictation installs the engine and the tiny model, starts the server,
    // transcribes, fixes the grammar and pastes.
    EXPECT_EQ(field->wait_for([](const auto& s) { return s.text == FIXED; }, 60s).text, FIXED) << output();
    EXPECT_TRUE(indicator_gone()) << output();
    EXPECT_TRUE(wait_until([] { return clipboard_text() == USER_CLIPBOARD; }, 5s))
        << "the user's clipboard is not back: " << clipboard_text();
    EXPECT_TRUE(contains(output(), "Dictation recording started")) << output();
    EXPECT_EQ(languages_asked(), std::vector<std::string>{"fr"}) << "the language setting reached the engine";
    ASSERT_EQ(provider_.request_count(), 1u);
    const json fix = json::parse(provider_.requests()[0].body);
    EXPECT_EQ(fix["messages"][0]["content"], std::string(PROOFREADER_SYSTEM_PROMPT))
        << "the grammar is fixed as Proofread fixes it";
    EXPECT_EQ(fix["messages"][1]["content"], HEARD);

    hold_dictation_key();
    ASSERT_TRUE(indicator_shows()) << output();
    ASSERT_NO_FATAL_FAILURE(speak());
    let_go_of_dictation_key();
    const std::string twice = FIXED + " " + FIXED;
    EXPECT_EQ(field->wait_for([&](const auto& s) { return s.text == twice; }, 30s).text, twice) << output();
    EXPECT_TRUE(testing::port_listening(WHISPER_SERVER_PORT)) << "the speech server stays for the next dictation";

    ASSERT_NO_FATAL_FAILURE(quit_velno());
    EXPECT_TRUE(wait_until([] { return !testing::port_listening(WHISPER_SERVER_PORT); }, 10s))
        << "the speech server ends with velno";
}

TEST_F(Dictation, EscapeWhileRecordingPastesNothing) {
    ASSERT_NO_FATAL_FAILURE(start("hybrid"));
    auto field = open_field("kept", {4, 0});
    hold_dictation_key();
    ASSERT_TRUE(indicator_shows()) << output();
    ASSERT_NO_FATAL_FAILURE(speak());
    ASSERT_TRUE(testing::xdotool({"key", "Escape"}));
    EXPECT_TRUE(indicator_gone()) << output();
    let_go_of_dictation_key();
    EXPECT_TRUE(wait_until([&] { return contains(output(), "Dictation cancelled via Escape"); }, 10s)) << output();
    std::this_thread::sleep_for(1s);  // long enough for a paste that should not come
    EXPECT_EQ(field->state().text, "kept");
    EXPECT_EQ(provider_.request_count(), 0u);
    EXPECT_EQ(clipboard_text(), USER_CLIPBOARD);
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

TEST_F(Dictation, ATapWithoutSpeechKeepsListeningUntilTheNextPress) {
    ASSERT_NO_FATAL_FAILURE(start("hybrid"));
    auto field = open_field("", {0, 0});
    hold_dictation_key();
    ASSERT_TRUE(indicator_shows()) << output();
    let_go_of_dictation_key();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(indicator().has_value()) << "still listening after the tap\n" << output();
    ASSERT_NO_FATAL_FAILURE(speak());
    ASSERT_TRUE(testing::xdotool({"key", "Alt_R"}));  // the second press ends it
    EXPECT_EQ(field->wait_for([](const auto& s) { return s.text == FIXED; }, 60s).text, FIXED) << output();
    EXPECT_TRUE(indicator_gone());
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

TEST_F(Dictation, ASilentPushToTalkRecordingPastesNothing) {
    ASSERT_NO_FATAL_FAILURE(start("push_to_talk"));
    auto field = open_field("kept", {4, 0});
    hold_dictation_key();
    ASSERT_TRUE(indicator_shows()) << output();
    // The microphone may open well after the indicator shows; a key let go of before
    // its first block of silence would end a recording that holds nothing at all.
    ASSERT_TRUE(wait_until([&] { return contains(output(), "Dictation recording started"); }, 30s)) << output();
    std::this_thread::sleep_for(1500ms);
    let_go_of_dictation_key();
    EXPECT_TRUE(wait_until([&] { return contains(output(), "Dictation produced no text to paste"); }, 60s))
        << output();
    EXPECT_TRUE(indicator_gone());
    EXPECT_EQ(field->state().text, "kept");
    EXPECT_EQ(provider_.request_count(), 0u);
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

// A velno that reaches no sound server finds no microphone: the indicator says so
// where the dictation would have shown, goes again by itself, and nothing is typed.
TEST_F(Dictation, WithoutASoundServerTheIndicatorSaysThatNoMicrophoneWasFound) {
    ASSERT_NO_FATAL_FAILURE(start("hybrid", json::object(),
                                    {{"PULSE_SERVER", "unix:" + (home_.path() / "no-sound-server").string()}}));
    auto field = open_field("kept", {4, 0});
    hold_dictation_key();
    const Window notice = wait_for_window("No microphone found");
    EXPECT_NE(notice, 0u) << output();
    const auto shown = indicator();
    EXPECT_TRUE(shown && shown->window == notice) << "the notice is the dictation indicator";
    let_go_of_dictation_key();
    EXPECT_TRUE(wait_until([&] { return contains(output(), "Failed to start audio recording for dictation"); }, 10s))
        << output();
    EXPECT_TRUE(indicator_gone()) << output();
    EXPECT_FALSE(contains(output(), "Dictation recording started")) << output();
    EXPECT_EQ(field->state().text, "kept");
    EXPECT_EQ(provider_.request_count(), 0u);
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

// The dictation is meant for the window the user spoke into: when another window has
// the focus once the text is ready, nothing is typed and a popup offers the text.
TEST_F(Dictation, WhenTheFocusMovesToAnotherWindowBeforeThePasteNothingIsTypedAndAPopupOffersTheText) {
    ASSERT_NO_FATAL_FAILURE(start("hybrid"));
    auto first = open_field("", {0, 0});
    provider_.hold();  // the grammar fix waits until the focus has moved
    hold_dictation_key();
    ASSERT_TRUE(indicator_shows()) << output();
    ASSERT_NO_FATAL_FAILURE(speak());
    let_go_of_dictation_key();
    ASSERT_TRUE(provider_.wait_for_requests(1, 60s)) << output();

    const std::string other_text = "a second document";
    TextTarget second(home_.path(), other_text);
    ASSERT_TRUE(second.focus());
    provider_.release();

    const Window popup = wait_for_window("The window changed");
    ASSERT_NE(popup, 0u) << output();
    EXPECT_EQ(second.state().text, other_text) << "nothing was typed into the second window";
    EXPECT_EQ(first->state().text, "") << "nor into the first";
    std::vector<std::pair<int, int>> buttons;
    ASSERT_TRUE(wait_until([&] { return (buttons = popup_copy_buttons(popup)).size() == 1; }, 5s))
        << buttons.size() << " Copy buttons found";
    click_at(buttons[0]);
    EXPECT_TRUE(wait_until([&] { return clipboard_text() == FIXED; }, 5s)) << clipboard_text();
    close_window(popup);
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

// xterm pastes with Shift+Insert from PRIMARY: the dictated text reaches the program
// in the terminal, and the user's PRIMARY and clipboard text come back.
TEST_F(Dictation, DictationIntoXtermReachesItsProgram) {
    if (!testing::xterm_installed()) GTEST_SKIP() << "xterm is not installed";
    ASSERT_NO_FATAL_FAILURE(start("hybrid"));
    testing::XTermWindow xterm(home_.path(), "$ ");
    ASSERT_TRUE(xterm.ready()) << "the program in xterm never started";
    ASSERT_TRUE(xterm.focus());
    const std::string user_primary = "the user's highlighted text";
    testing::set_primary_text(user_primary);

    hold_dictation_key();
    ASSERT_TRUE(indicator_shows()) << output();
    ASSERT_NO_FATAL_FAILURE(speak());
    let_go_of_dictation_key();
    EXPECT_TRUE(wait_until([&] { return xterm.received() == FIXED; }, 60s))
        << "the program read: '" << xterm.received() << "'\n" << output();
    EXPECT_TRUE(wait_until([&] { return testing::primary_text() == user_primary; }, 5s)) << testing::primary_text();
    EXPECT_TRUE(wait_until([] { return clipboard_text() == USER_CLIPBOARD; }, 5s)) << clipboard_text();
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

// A line break in a dictation would make the shell run the line at once: the text is
// shown in the result window instead, and nothing reaches the terminal.
TEST_F(Dictation, DictatedTextWithALineBreakIsShownInsteadOfPastedIntoXterm) {
    if (!testing::xterm_installed()) GTEST_SKIP() << "xterm is not installed";
    ASSERT_NO_FATAL_FAILURE(start("hybrid"));
    provider_.answer_text("touch something\nHello from the stand-in.");
    testing::XTermWindow xterm(home_.path(), "$ ");
    ASSERT_TRUE(xterm.ready()) << "the program in xterm never started";
    ASSERT_TRUE(xterm.focus());

    hold_dictation_key();
    ASSERT_TRUE(indicator_shows()) << output();
    ASSERT_NO_FATAL_FAILURE(speak());
    let_go_of_dictation_key();
    const Window popup = wait_for_window("Not pasted into the terminal", 60s);
    ASSERT_NE(popup, 0u) << output();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(xterm.received(), "") << "nothing reached the terminal's program";
    EXPECT_TRUE(wait_until([] { return clipboard_text() == USER_CLIPBOARD; }, 5s)) << clipboard_text();
    close_window(popup);
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

// The real whisper.cpp programs, built by scripts/build-engines.sh, installed by the
// first dictation from a release that ships them, with the fixture model that hears
// one fixed sentence in any speech.
class RealEngineDictation : public Dictation, public ::testing::WithParamInterface<bool> {
protected:
    bool with_server() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Through, RealEngineDictation, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WhisperServer" : "WhisperCliWithoutServer"; });

TEST_P(RealEngineDictation, TheFixtureSentenceIsTyped) {
    std::string why_not;
    const auto engines = testing::real_engines(&why_not);
    if (!engines) GTEST_SKIP() << why_not;
    auto archive = testing::WhisperArchive().programs_from(engines->bin);
    if (!with_server()) archive.without_server();
    hosts_.set_assets({{testing::WHISPER_LINUX_X64_ASSET, archive.bytes()},
                       {testing::WHISPER_LINUX_ARM64_ASSET, archive.bytes()}});
    testing::WhisperModelFiles files;
    files.content = testing::read_file(testing::whisper_fixture_model(*engines));
    hosts_.models().set_whisper_models(files);
    ASSERT_NO_FATAL_FAILURE(start("hybrid"));
    auto field = open_field("", {0, 0});

    hold_dictation_key();
    ASSERT_TRUE(indicator_shows()) << output();
    ASSERT_NO_FATAL_FAILURE(speak());
    let_go_of_dictation_key();

    const std::string typed = std::string(FakeOpenAiServer::REWRITE_PREFIX) + testing::WHISPER_FIXTURE_SENTENCE;
    EXPECT_EQ(field->wait_for([&](const auto& s) { return s.text == typed; }, 60s).text, typed) << output();
    EXPECT_EQ(hosts_.models().whisper_downloads(), std::vector<std::string>{"ggml-tiny.bin"});
    EXPECT_EQ(testing::port_listening(WHISPER_SERVER_PORT), with_server()) << output();
    if (!with_server()) {
        EXPECT_TRUE(contains(output(), "falling back to a one-shot whisper-cli")) << output();
    }
    EXPECT_TRUE(wait_until([] { return clipboard_text() == USER_CLIPBOARD; }, 5s)) << clipboard_text();
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

}  // namespace
}  // namespace velno
