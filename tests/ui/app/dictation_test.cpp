// Dictation through the controller: a scripted microphone and speech engine (the
// real ones have their own tests), the real ghosting guard, grammar fix over HTTP
// through the chat-completions stand-in, the real indicator window, and the paste
// judged in the simulated desktop's focused text box and clipboard.

#include <gtest/gtest.h>

#include <future>

#include "ai/prompts.h"
#include "app/dictation.h"
#include "speech/wav.h"
#include "support/log_capture.h"
#include "ui/app/controller_fixture.h"
#include "ui/popups/dictate_indicator.h"

namespace velno::testing {
namespace {

const std::string FIXED = std::string(FakeOpenAiServer::REWRITE_PREFIX) + SAID;
constexpr double SPEECH = 3000, QUIET = 40;

class DictationTest : public ControllerFixture {
protected:
    DictationTest() { settings_.set("dictation_auto_fix_grammar", true); }

    Dictation& dictation(VelnoAppOptions options = {}) {
        options.clock = [this] { return std::chrono::duration<double>(now_.load()); };
        return app(options).dictation();
    }
    std::string indicator_status() {
        QApplication::processEvents();
        DictateIndicator* indicator = current_dictate_indicator();
        return indicator ? indicator->status().toStdString() : "";
    }
    void settle() {
        app_->dictation().wait_for_workers();
        pump_until([] { return false; }, std::chrono::milliseconds(50));
    }

    std::atomic<double> now_{100.0};
};

using Cue = Dictation::Cue;

// Every event in every state, each step run on the test's thread as the worker would.
TEST_F(DictationTest, EachModeTurnsPressesReleasesAndSpeechIntoOnePasteOrNone) {
    enum Step { Press, Release, Speak, Murmur, Escape };
    const struct {
        const char* name;
        const char* mode;
        std::vector<Step> steps;
        bool pasted;
        int recorder_starts;
        std::vector<Cue> cues;
        const char* log;
    } cases[] = {
        {"hybrid: held while speaking", "hybrid", {Press, Speak, Release}, true, 1, {Cue::Start, Cue::Stop}, ""},
        {"hybrid: tapped, then pressed again", "hybrid", {Press, Release, Press, Release}, true, 1,
         {Cue::Start, Cue::Stop}, ""},
        {"hybrid: quiet levels are no voice", "hybrid", {Press, Murmur, Release}, false, 1, {Cue::Start}, ""},
        {"any other stored mode acts as hybrid", "sideways", {Press, Speak, Release}, true, 1,
         {Cue::Start, Cue::Stop}, ""},
        {"push to talk: a release always stops", "push_to_talk", {Press, Release}, true, 1, {Cue::Start, Cue::Stop},
         ""},
        {"toggle: the release keeps recording", "toggle", {Press, Speak, Release}, false, 1, {Cue::Start}, ""},
        {"toggle: the second press stops", "toggle", {Press, Speak, Release, Press, Release}, true, 1,
         {Cue::Start, Cue::Stop}, ""},
        {"a second press while held is ignored", "push_to_talk", {Press, Press, Release}, true, 1,
         {Cue::Start, Cue::Stop}, "Dictate hotkey pressed while a dictation is already in progress, ignoring"},
        {"a release without a press is ignored", "push_to_talk", {Release}, false, 0, {}, ""},
        {"Escape while recording cancels", "hybrid", {Press, Speak, Escape, Release}, false, 1,
         {Cue::Start, Cue::Stop}, "Dictation cancelled via Escape"},
        {"Escape while waiting for the second press cancels", "toggle", {Press, Release, Escape, Press}, false, 2,
         {Cue::Start, Cue::Stop, Cue::Start}, "Dictation cancelled via Escape"},
        {"Escape with no dictation does nothing", "hybrid", {Escape}, false, 0, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings_.set("dictation_mode", std::string(c.mode));
        field("", 0, 0);
        Dictation& d = dictation();
        LogCapture log("INFO");
        for (Step step : c.steps) {
            switch (step) {
            case Press: d._handle_dictate_press(); break;
            case Release: d._handle_dictate_release(); break;
            case Speak: mic_->speak(QUIET), mic_->speak(SPEECH); break;
            case Murmur: mic_->speak(QUIET), mic_->speak(VOICE_LEVEL - 1); break;
            case Escape: d._on_escape_pressed(), d.wait_for_workers(); break;
            }
        }
        settle();
        EXPECT_EQ(field_->text(), c.pasted ? FIXED : "");
        EXPECT_EQ(mic_->starts, c.recorder_starts);
        EXPECT_EQ(cues(), c.cues);
        if (*c.log) {
            EXPECT_EQ(log.count(c.log), 1);
        }
        if (std::string(c.name).starts_with("Escape with no")) {
            EXPECT_TRUE(log.lines().empty());
        }
        EXPECT_EQ(platform_.clipboard(), USER_CLIPBOARD) << "the user's clipboard is back";
        app_->dictation().stop(std::chrono::seconds(5));
        app_.reset();
        cues_.clear();
    }
}

TEST_F(DictationTest, TheIndicatorFollowsTheDictationAndGoesBeforeThePaste) {
    settings_.set("dictation_mode", "hybrid");
    field("", 0, 0);
    Dictation& d = dictation();
    d._handle_dictate_press();
    EXPECT_TRUE(pump_until([&] { return indicator_status() == "Listening..."; }));
    d._handle_dictate_release();  // a tap: no voice yet
    EXPECT_TRUE(pump_until([&] { return indicator_status() == "Listening... (press again to stop)"; }));

    engine_.hold();
    auto second_press = std::async(std::launch::async, [&] { d._handle_dictate_press(); });
    engine_.wait_for_call(1);
    EXPECT_TRUE(pump_until([&] { return indicator_status() == "Transcribing..."; }));
    fake_.hold();  // the grammar fix waits at the provider
    engine_.release();
    EXPECT_TRUE(pump_until([&] { return indicator_status() == "Fixing grammar..."; }));
    EXPECT_EQ(field_->text(), "");
    fake_.release();
    second_press.get();
    EXPECT_TRUE(pump_until([] { return current_dictate_indicator() == nullptr; }));
    EXPECT_EQ(field_->text(), FIXED);
    ASSERT_EQ(engine_.calls.size(), 1u);
    EXPECT_EQ(engine_.calls[0].bytes, 32044u);
    EXPECT_EQ(engine_.calls[0].tier, "whisper_small");
    EXPECT_EQ(engine_.calls[0].language, "auto");
}

// What each dictation sends on: the recording to the speech engine with the language
// setting of that moment as the engine's code, and the transcript to the provider
// with the Proofread prompt (the stand-in rewrites whatever the prompt says).
TEST_F(DictationTest, TheEngineHearsTheChosenLanguageAndTheProviderGetsTheTranscriptWithTheProofreadPrompt) {
    const struct {
        const char* setting;
        const char* code;
    } cases[] = {
        {"German", "de"}, {"Japanese", "ja"}, {"Auto", "auto"}, {"Indonesian", "id"}, {"Klingon", "auto"},
    };
    settings_.set("dictation_mode", "push_to_talk");
    field("", 0, 0);
    Dictation& d = dictation();
    std::string expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.setting);
        settings_.set("dictation_language", c.setting);
        d._handle_dictate_press();
        d._handle_dictate_release();
        settle();
        expected += (i ? " " : "") + FIXED;
        EXPECT_EQ(field_->text(), expected);
        ASSERT_EQ(engine_.calls.size(), i + 1);
        EXPECT_EQ(engine_.calls[i].language, c.code);
        ASSERT_EQ(fake_.request_count(), i + 1);
        const auto body = nlohmann::json::parse(fake_.requests()[i].body);
        EXPECT_EQ(body["messages"][0]["content"], std::string(PROOFREADER_SYSTEM_PROMPT));
        EXPECT_EQ(body["messages"][1]["content"], SAID);
    }
}

TEST_F(DictationTest, LevelsSetVoiceAtFiveHundredAndReachTheWaveAtMostTwentyTimesASecond) {
    settings_.set("dictation_mode", "hybrid");
    field("", 0, 0);
    Dictation& d = dictation();
    d._handle_dictate_press();
    QApplication::processEvents();
    const struct {
        double at, level;
    } blocks[] = {{100.00, 10}, {100.01, 20}, {100.04, 30}, {100.06, 40}, {100.07, 50}, {100.20, 499}, {100.21, 60}};
    for (const auto& b : blocks) {
        now_ = b.at;
        mic_->speak(b.level);
    }
    EXPECT_FALSE(pump_until([] { return false; }, std::chrono::milliseconds(100)));
    DictateIndicator* indicator = current_dictate_indicator();
    ASSERT_NE(indicator, nullptr);
    // 100.00, 100.06 and 100.20 passed the throttle; the others were dropped.
    const WaveHeights& heights = indicator->heights();
    EXPECT_DOUBLE_EQ(heights[WAVE_BAR_COUNT - 3], wave_bar_height(10));
    EXPECT_DOUBLE_EQ(heights[WAVE_BAR_COUNT - 2], wave_bar_height(40));
    EXPECT_DOUBLE_EQ(heights[WAVE_BAR_COUNT - 1], wave_bar_height(499));
    EXPECT_DOUBLE_EQ(heights[WAVE_BAR_COUNT - 4], WAVE_MIN_BAR);

    d._handle_dictate_release();  // nothing reached 500: a tap
    EXPECT_EQ(field_->text(), "");
    mic_->speak(500);
    d._handle_dictate_press();
    settle();
    EXPECT_EQ(field_->text(), FIXED);
}

TEST_F(DictationTest, AnEscapeDuringTranscriptionDropsThatTextAndNeverEndsTheNextDictation) {
    settings_.set("dictation_mode", "push_to_talk");
    field("", 0, 0);
    Dictation& d = dictation();
    LogCapture log("INFO");
    d._handle_dictate_press();
    engine_.hold();
    auto first = std::async(std::launch::async, [&] { d._handle_dictate_release(); });
    engine_.wait_for_call(1);
    d._cancel_dictation();
    EXPECT_TRUE(pump_until([] { return current_dictate_indicator() == nullptr; })) << "gone at once";

    d._handle_dictate_press();  // a new dictation while the old transcript is on its way
    EXPECT_TRUE(d.is_dictating());
    engine_.release();
    first.get();
    EXPECT_TRUE(d.is_dictating()) << "the dropped dictation's end is not this one's";
    EXPECT_EQ(mic_->starts, 2);
    EXPECT_EQ(field_->text(), "") << "the cancelled transcript is never pasted";
    EXPECT_EQ(fake_.request_count(), 0u) << "nor sent for a grammar fix";

    d._handle_dictate_release();
    settle();
    EXPECT_EQ(field_->text(), FIXED);
    EXPECT_EQ(log.count("Dictation cancelled via Escape"), 1);
}

TEST_F(DictationTest, EachLaterDictationStartsWithASpaceUnlessThePreviousEndedInWhiteSpace) {
    const struct {
        std::vector<std::optional<std::string>> said;
        std::string field;
    } cases[] = {
        {{"One.", "Two."}, "One. Two."},
        {{"One. ", "Two."}, "One. Two."},
        {{"One.\n", "Two."}, "One.\nTwo."},
        {{"One.", std::nullopt, "Two."}, "One. Two."},  // a dictation that pastes nothing leaves the rule alone
        {{"Один.", "Два."}, "Один. Два."},
    };
    settings_.set("dictation_mode", "push_to_talk");
    settings_.set("dictation_auto_fix_grammar", false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        field("", 0, 0);
        Dictation& d = dictation();
        for (const auto& said : c.said) {
            engine_.text = said;
            now_ = now_ + 1;
            d._handle_dictate_press();
            d._handle_dictate_release();
        }
        settle();
        EXPECT_EQ(field_->text(), c.field);
        app_.reset();
    }
}

// The provider trims what it fixes: a transcript's own line break at its end stays, so
// the next dictation still starts on the new line.
TEST_F(DictationTest, TheGrammarFixKeepsTheWhiteSpaceAtTheEdgesOfTheTranscript) {
    settings_.set("dictation_mode", "push_to_talk");
    field("", 0, 0);
    Dictation& d = dictation();
    for (const char* said : {"One.\n", "Two."}) {
        engine_.text = said;
        now_ = now_ + 1;
        d._handle_dictate_press();
        d._handle_dictate_release();
        settle();
    }
    const std::string prefix = FakeOpenAiServer::REWRITE_PREFIX;
    EXPECT_EQ(field_->text(), prefix + "One.\n" + prefix + "Two.");
}

TEST_F(DictationTest, TheTranscriptIsPastedAsItWasWhenTheGrammarFixIsOffFailsOrComesBackEmpty) {
    const struct {
        const char* name;
        bool fix;
        std::function<void(FakeOpenAiServer&)> provider;
        std::size_t requests;
        const char* log;
    } cases[] = {
        {"fix off: no request", false, [](FakeOpenAiServer&) {}, 0, ""},
        {"provider error", true, [](FakeOpenAiServer& f) { f.answer_error(500, R"({"error":"down"})"); }, 1, ""},
        {"blank answer", true, [](FakeOpenAiServer& f) { f.answer_text("  \n"); }, 1, ""},
        {"empty reply", true, [](FakeOpenAiServer& f) { f.answer_empty(); }, 1, ""},
    };
    settings_.set("dictation_mode", "push_to_talk");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOpenAiServer provider;
        use_provider(provider);
        c.provider(provider);
        settings_.set("dictation_auto_fix_grammar", c.fix);
        field("", 0, 0);
        Dictation& d = dictation();
        d._handle_dictate_press();
        d._handle_dictate_release();
        settle();
        EXPECT_EQ(field_->text(), SAID);
        EXPECT_EQ(provider.request_count(), c.requests);
        app_.reset();
    }
}

// A transcript, and the provider's fix of it, are typed at the cursor: control
// characters and bidi overrides in either would be invisible junk in the field, or
// act on it. A transcript of nothing else types nothing.
TEST_F(DictationTest, ATranscriptOrItsFixIsTypedWithoutControlCharacters) {
    const struct {
        const char* name;
        std::optional<std::string> transcript;
        std::optional<std::string> fix;  // the provider's answer; absent: no grammar fix
        std::string typed;
    } cases[] = {
        {"a transcript with escape sequences, BEL, BS and an override",
         "\x1b[31mthe words\a i\b said\x1b[0m\u202e", std::nullopt, "the words i said"},
        {"a transcript of nothing else", "\x1b[2J\a\b", std::nullopt, ""},
        {"a fix with a window title and NUL", SAID, "\x1b]0;pwned\x07The words I said." + std::string(1, '\0'),
         "The words I said."},
    };
    settings_.set("dictation_mode", "push_to_talk");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOpenAiServer provider;
        use_provider(provider);
        if (c.fix) provider.answer_text(*c.fix);
        settings_.set("dictation_auto_fix_grammar", c.fix.has_value());
        engine_.text = c.transcript;
        field("", 0, 0);
        LogCapture log;
        Dictation& d = dictation();
        d._handle_dictate_press();
        d._handle_dictate_release();
        settle();
        EXPECT_EQ(field_->text(), c.typed);
        if (c.typed.empty()) {
            EXPECT_TRUE(log.contains("Dictation produced no text to paste"));
        }
        app_.reset();
    }
}

TEST_F(DictationTest, NoMicrophoneNoAudioOrNoTextPastesNothingAndFreesTheKey) {
    const struct {
        const char* name;
        std::function<void(ScriptedRecorder&, ScriptedEngine&)> setup;
        const char* log;
        std::vector<Cue> cues;
        std::string notice;  // what the indicator says afterwards, if it still shows
    } cases[] = {
        {"the microphone will not open", [](ScriptedRecorder& m, ScriptedEngine&) { m.opens = false; },
         "Failed to start audio recording for dictation", {}, "No microphone found"},
        {"nothing was recorded", [](ScriptedRecorder& m, ScriptedEngine&) { m.audio.reset(); },
         "Dictation produced no audio, discarding", {Cue::Start, Cue::Stop}, ""},
        {"nothing was heard", [](ScriptedRecorder&, ScriptedEngine& e) { e.text.reset(); },
         "Dictation produced no text to paste", {Cue::Start, Cue::Stop}, ""},
        {"the engine failed", [](ScriptedRecorder&, ScriptedEngine& e) { e.fails = true; },
         "Dictation transcription failed", {Cue::Start, Cue::Stop}, ""},
    };
    settings_.set("dictation_mode", "push_to_talk");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_.text = SAID;
        engine_.fails = false;
        field("", 0, 0);
        Dictation& d = dictation();
        c.setup(*mic_, engine_);
        LogCapture log("INFO");
        d._handle_dictate_press();
        d._handle_dictate_release();
        settle();
        EXPECT_EQ(field_->text(), "");
        EXPECT_EQ(log.count(c.log), 1);
        EXPECT_EQ(cues(), c.cues);
        EXPECT_EQ(indicator_status(), c.notice);
        EXPECT_FALSE(d.is_dictating());
        // The key is free again: the next press starts a dictation.
        mic_->opens = true;
        d._handle_dictate_press();
        EXPECT_TRUE(d.is_dictating());
        EXPECT_EQ(log.count("already in progress"), 0);
        app_.reset();
        cues_.clear();
    }
}

// Without a microphone the user is told so where the dictation would have shown,
// long enough to read it, and the main window stays where it was: only a dictation
// that records hides it to leave the focus to the field being dictated into.
TEST_F(DictationTest, WithoutAMicrophoneTheIndicatorSaysSoForTwoSecondsAndTheMainWindowStays) {
    int hides = 0;
    callbacks_.on_hide_window = [&] { ++hides; };
    settings_.set("dictation_mode", "push_to_talk");
    field("", 0, 0);
    Dictation& d = dictation();

    d._handle_dictate_press();  // a working microphone, for comparison
    EXPECT_TRUE(pump_until([&] { return indicator_status() == "Listening..."; }));
    EXPECT_EQ(hides, 1);
    d._cancel_dictation();
    settle();

    mic_->opens = false;
    set_language("fr");
    const auto pressed = std::chrono::steady_clock::now();
    d._handle_dictate_press();
    EXPECT_TRUE(pump_until([&] { return indicator_status() == "Aucun microphone trouvé"; }));
    EXPECT_FALSE(d.is_dictating()) << "the key is free at once";
    EXPECT_TRUE(pump_until([] { return current_dictate_indicator() == nullptr; }, std::chrono::seconds(30)));
    // A lower bound only: a busy machine makes the notice last longer, never shorter.
    EXPECT_GE(std::chrono::steady_clock::now() - pressed, std::chrono::milliseconds(1500));
    EXPECT_EQ(hides, 1) << "the main window was hidden for a dictation that never recorded";
    EXPECT_EQ(field_->text(), "");
    EXPECT_EQ(mic_->starts, 2);
}

// Taps as the keyboard hook delivers them: the press and the release callbacks back to
// back. The release must be looked at after its press, or the dictation would record
// on with the key up and ignore every later press.
TEST_F(DictationTest, AQuickTapIsAlwaysATapHoweverCloseItsReleaseFollowsItsPress) {
    settings_.set("dictation_mode", "hybrid");
    settings_.set("dictation_auto_fix_grammar", false);
    engine_.text = "x.";
    field("", 0, 0);
    Dictation& d = dictation();
    std::string expected;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        now_ = now_ + 1;
        d._on_dictate_press();
        d._on_dictate_release();
        d.wait_for_workers();
        ASSERT_TRUE(d.is_dictating()) << "the tap keeps listening";
        now_ = now_ + 1;
        d._on_dictate_press();  // the second press ends it
        d.wait_for_workers();
        expected += (round ? " x." : "x.");
        ASSERT_EQ(field_->text(), expected);
    }
}

TEST_F(DictationTest, WhatWasSaidUntilTheRecordingLimitIsPastedWithoutARelease) {
    settings_.set("dictation_mode", "push_to_talk");
    field("", 0, 0);
    Dictation& d = dictation();
    d._handle_dictate_press();
    mic_->reach_limit();
    EXPECT_TRUE(pump_until([&] { return field_->text() == FIXED; }));
    d._handle_dictate_release();  // the key let go long after: nothing more
    settle();
    EXPECT_EQ(field_->text(), FIXED);
    EXPECT_EQ(engine_.calls.size(), 1u);
}

TEST_F(DictationTest, ADictationPressedRightAfterATextActionIsGhosting) {
    field("", 0, 0);
    dictation();
    VelnoApp& velno = *app_;
    LogCapture log("INFO");
    velno.text_actions()._on_hotkey("proofread");
    now_ = now_ + 0.1;
    velno.dictation()._on_dictate_press();
    velno.text_actions().wait_for_workers();
    velno.dictation().wait_for_workers();
    EXPECT_EQ(log.count("Dictate hotkey pressed 100ms after another hotkey activation -- treating as keyboard "
                        "ghosting, ignoring"),
              1);
    EXPECT_EQ(mic_->starts, 0);
}

// A dictation pasted while a Proofread waits for its answer: each puts the user's
// clipboard back, neither the other's text.
TEST_F(DictationTest, ADictationPastedWhileAProofreadWaitsLeavesTheUsersClipboard) {
    settings_.set("dictation_mode", "push_to_talk");
    settings_.set("dictation_auto_fix_grammar", false);
    field(SENTENCE);
    Dictation& d = dictation();
    fake_.hold();
    app_->text_actions()._on_hotkey("proofread");
    ASSERT_TRUE(fake_.wait_for_requests(1));
    // The placeholder stands in the field; the user's clipboard is theirs again.
    EXPECT_TRUE(pump_until([&] { return platform_.clipboard() == USER_CLIPBOARD; }));
    const std::string placeholder = field_->text();
    EXPECT_NE(placeholder, SENTENCE);

    now_ = now_ + 1;
    d._handle_dictate_press();
    d._handle_dictate_release();
    EXPECT_EQ(field_->text(), placeholder + SAID);
    EXPECT_EQ(platform_.clipboard(), USER_CLIPBOARD);

    fake_.release();
    app_->text_actions().wait_for_workers();
    EXPECT_EQ(platform_.clipboard(), USER_CLIPBOARD);
}

}  // namespace
}  // namespace velno::testing
