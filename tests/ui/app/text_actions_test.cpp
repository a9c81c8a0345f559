// The five text actions, reached through the controller that owns them, judged by
// what the user sees in the focused field, on the clipboard, in a popup and in
// history.json (controller_fixture.h sets the scene).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "ai/local_model_server.h"
#include "ai/prompts.h"
#include "ai/unified_api_client.h"
#include "app/hotkey_debounce.h"
#include "app/text_actions.h"
#include "controller_fixture.h"
#include "desktop/clipboard_manager.h"
#include "store/recovery_file.h"
#include "support/fake_release_server.h"
#include "support/free_port.h"
#include "support/log_capture.h"
#include "support/os.h"
#include "ui/popups/fact_check_popup.h"
#include "ui/popups/summary_popup.h"
#include "ui/popups/window_changed_popup.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeOpenAiServer;
using testing::history;
using testing::LogCapture;
using testing::pump_until;
using testing::REWRITTEN;
using testing::ScopedEnv;
using testing::SENTENCE;
using testing::SimulatedTextField;
using testing::USER_CLIPBOARD;
namespace lx = testing::lx;

using TextAction = testing::ControllerFixture;

const std::string PROOFREAD_PLACEHOLDER = "[Hang tight, proofreading\u2026 don't click away...]";

template <typename Popup> std::vector<Popup*> open_popups() {
    std::vector<Popup*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* popup = qobject_cast<Popup*>(w); popup && popup->isVisible()) found.push_back(popup);
    return found;
}

// The system prompt and the user's text of the `index`th request the fake got.
std::pair<std::string, std::string> sent(const FakeOpenAiServer& server, std::size_t index = 0) {
    const auto body = nlohmann::json::parse(server.requests().at(index).body);
    return {body["messages"][0]["content"], body["messages"][1]["content"]};
}

// --- replace actions --------------------------------------------------------------

TEST_F(TextAction, ProofreadShowsThePlaceholderThenPastesTheAnswerRestoresTheClipboardAndRecordsIt) {
    LogCapture log;
    auto& target = field();
    VelnoApp& velno = app();
    velno.start();
    fake_.hold();

    press_ctrl_alt(lx::P);
    ASSERT_TRUE(fake_.wait_for_requests(1));
    EXPECT_EQ(target.text(), PROOFREAD_PLACEHOLDER) << "the placeholder stands in the field while the provider works";
    const auto [prompt, text] = sent(fake_);
    EXPECT_EQ(prompt, *system_prompt_for_action("proofread", settings_.get_rephrase_tone()));
    EXPECT_EQ(text, SENTENCE);

    // Another action while this one waits is ignored, popup actions included.
    std::this_thread::sleep_for(250ms);
    velno.text_actions()._on_hotkey("summarize");
    ASSERT_TRUE(testing::wait_until(
        [&] { return log.contains("Hotkey pressed (summarize) while an action is already in progress, ignoring"); }));

    fake_.release();
    velno.text_actions().wait_for_workers();
    EXPECT_EQ(target.text(), REWRITTEN);
    EXPECT_EQ(platform_.clipboard(), USER_CLIPBOARD);
    EXPECT_EQ(fake_.request_count(), 1u);
    EXPECT_TRUE(log.contains("Running proofread on 13 characters"));

    const auto entries = history();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["original"], SENTENCE);
    EXPECT_EQ(entries[0]["corrected"], REWRITTEN);
    EXPECT_EQ(entries[0]["provider"], "Ollama");
    EXPECT_EQ(entries[0]["action"], "proofread");
}

// The focus moved to another window while the provider worked: not one key may be
// injected after the wait (Shift+Left and Ctrl+V would land in that window); the
// popup offers the answer and the original, and the exchange is recorded.
TEST_F(TextAction, WhenAnotherWindowHasTheFocusAfterTheWaitNoKeyIsSentAndThePopupOffersBothTexts) {
    LogCapture log;
    platform_.set_foreground_window(101, "Editor");
    auto& target = field();
    VelnoApp& velno = app();
    velno.start();
    fake_.hold();
    press_ctrl_alt(lx::P);
    ASSERT_TRUE(fake_.wait_for_requests(1));
    ASSERT_EQ(target.text(), PROOFREAD_PLACEHOLDER);

    platform_.set_foreground_window(202, "Chat");
    platform_.clear_transcript();
    fake_.release();
    velno.text_actions().wait_for_workers();

    EXPECT_TRUE(platform_.transcript("down").empty()) << ::testing::PrintToString(platform_.transcript());
    EXPECT_EQ(target.text(), PROOFREAD_PLACEHOLDER);
    EXPECT_EQ(platform_.clipboard(), USER_CLIPBOARD);
    EXPECT_TRUE(log.contains("The focus moved to another window while the action ran"));
    ASSERT_TRUE(pump_until([] { return open_popups<WindowChangedPopup>().size() == 1; }));
    WindowChangedPopup* popup = open_popups<WindowChangedPopup>()[0];
    EXPECT_EQ(popup->result_box()->toPlainText().toStdString(), REWRITTEN);
    EXPECT_EQ(popup->original_box()->toPlainText().toStdString(), SENTENCE);
    const auto entries = history();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["corrected"], REWRITTEN);

    // Back in the same window, the next action types as usual.
    platform_.set_foreground_window(101, "Editor");
    auto& again = field();
    velno.text_actions()._handle_hotkey("proofread");
    EXPECT_EQ(again.text(), REWRITTEN);
    EXPECT_EQ(open_popups<WindowChangedPopup>().size(), 1u);
}

// The user clicked elsewhere in the field while the provider worked: the select-back
// then covers other text, and pasting over it would destroy it.
TEST_F(TextAction, WhenThePlaceholderCannotBeSelectedAgainNothingIsPastedAndThePopupOffersBothTexts) {
    LogCapture log;
    const std::string before = "Note: ", after = " Thanks, and see you on Monday";
    auto& target = field(before + SENTENCE + after, static_cast<int>(before.size()),
                         static_cast<int>(QString::fromStdString(SENTENCE).size()));
    VelnoApp& velno = app();
    velno.start();
    fake_.hold();
    press_ctrl_alt(lx::P);
    ASSERT_TRUE(fake_.wait_for_requests(1));
    const std::string with_placeholder = before + PROOFREAD_PLACEHOLDER + after;
    ASSERT_EQ(target.text(), with_placeholder);

    target.place_caret(static_cast<int>(QString::fromStdString(with_placeholder).toStdU32String().size()));
    fake_.release();
    velno.text_actions().wait_for_workers();

    EXPECT_EQ(target.text(), with_placeholder) << "nothing was pasted over the user's text";
    EXPECT_EQ(platform_.clipboard(), USER_CLIPBOARD);
    EXPECT_TRUE(log.contains("The placeholder could not be selected again"));
    ASSERT_TRUE(pump_until([] { return open_popups<WindowChangedPopup>().size() == 1; }));
    WindowChangedPopup* popup = open_popups<WindowChangedPopup>()[0];
    EXPECT_EQ(popup->result_box()->toPlainText().toStdString(), REWRITTEN);
    EXPECT_EQ(popup->original_box()->toPlainText().toStdString(), SENTENCE);
}

// A step that should end within seconds hangs (here the clipboard, as the answer is
// put on it): past its limit the action's texts are shown in a window, so the user's
// text is not left with an action that may never go on, and should it go on after all
// it types nothing more into the field.
TEST_F(TextAction, AnActionStuckPastItsLimitShowsTheTextsAndTypesNothingMoreWhenItGoesOn) {
    LogCapture log;
    auto& target = field();
    std::promise<void> unstick;
    std::shared_future<void> unstuck = unstick.get_future().share();
    platform_.on_clipboard_write([&](const std::string& text) {
        if (text == REWRITTEN) unstuck.wait();
    });
    VelnoAppOptions options;
    options.cloud_wait = 2s;
    options.stuck_margin = 1s;
    VelnoApp& velno = app(options);
    velno.start();
    press_ctrl_alt(lx::P);

    ASSERT_TRUE(pump_until([] { return open_popups<WindowChangedPopup>().size() == 1; }, 15s))
        << ::testing::PrintToString(log.lines());
    WindowChangedPopup* popup = open_popups<WindowChangedPopup>()[0];
    EXPECT_EQ(popup->result_box()->toPlainText().toStdString(), REWRITTEN);
    EXPECT_EQ(popup->original_box()->toPlainText().toStdString(), SENTENCE);
    EXPECT_TRUE(log.contains("[ERROR] velno.app: The proofread action is stuck putting the text back in place after 3 s"))
        << ::testing::PrintToString(log.lines());

    unstick.set_value();
    velno.text_actions().wait_for_workers();
    EXPECT_NE(target.text(), REWRITTEN) << "nothing was pasted after the texts were shown";
    EXPECT_TRUE(history().empty());
}

TEST_F(TextAction, AFailedEmptyOrLateAnswerPutsTheSelectedTextBackAndRecordsNothing) {
    struct Case {
        const char* what;
        std::function<void(FakeOpenAiServer&)> answer;
        const char* error_line;
    } const cases[] = {
        {"server error", [](FakeOpenAiServer& f) { f.answer_error(500, R"({"error":"boom"})"); },
         "[ERROR] velno.app: API call returned no result"},
        {"empty reply", [](FakeOpenAiServer& f) { f.answer_text(""); },
         "[ERROR] velno.app: API call returned no result"},
        {"white space only", [](FakeOpenAiServer& f) { f.answer_text(" \n\t "); },
         "[ERROR] velno.app: API call returned no result"},
        {"too late", [](FakeOpenAiServer& f) { f.set_delay(3000ms); }, "[ERROR] velno.app: API call timed out"},
        {"a 50 MB reply", [](FakeOpenAiServer& f) { f.answer_oversized(50u << 20, false); },
         "[ERROR] velno.app: API call returned no result"},
        {"invalid UTF-8", [](FakeOpenAiServer& f) { f.answer_raw("{\"choices\":[{\"message\":{\"content\":\"\xff\xfe\"}}]}"); },
         "[ERROR] velno.app: API call returned no result"},
        {"cut off mid-body", [](FakeOpenAiServer& f) { f.answer_cut_off(); },
         "[ERROR] velno.app: API call returned no result"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeOpenAiServer server;
        c.answer(server);
        use_provider(server);
        LogCapture log;
        const std::string text = "Keep me as I was, " + std::string(c.what) + ".";
        auto& target = field("Before. " + text, 8, static_cast<int>(text.size()));
        const bool late = std::string(c.what) == "too late";
        VelnoAppOptions options;
        // An answer can only come later than its delay, however loaded the machine:
        // the late one surely misses half a second, the others surely make 30 s.
        options.cloud_wait = late ? 500ms : 30s;
        VelnoApp& velno = app(options);

        velno.text_actions()._handle_hotkey("concise");

        EXPECT_EQ(target.text(), "Before. " + text) << "the document looks as before";
        EXPECT_EQ(platform_.clipboard(), USER_CLIPBOARD);
        EXPECT_TRUE(log.contains(c.error_line));
        EXPECT_TRUE(history().empty());
        // A late answer goes nowhere.
        if (late) std::this_thread::sleep_for(3000ms);
        EXPECT_EQ(target.text(), "Before. " + text);
    }
}

// What the user is told, over the application they work in, when the provider's reply
// is one they can act on: an answer too long for its limit, a model it does not offer,
// a setting it refuses. A replace action never pastes such a reply.
TEST_F(TextAction, AReplyTheUserCanActOnPutsTheSelectedTextBackRecordsNothingAndShowsANotice) {
    struct Case {
        const char* what;
        std::function<void(FakeOpenAiServer&)> answer;
        std::optional<std::string> notice;  // absent: only the log tells
        const char* error_line;
    } const cases[] = {
        {"an answer cut off at the output limit", [](FakeOpenAiServer& f) { f.answer_truncated("Keep me as"); },
         "The answer was too long for the provider's limit, so your text was left as it was.",
         "[ERROR] velno.app: API error: the answer stopped at the output limit, so the selected text is kept"},
        {"a model the provider does not offer",
         [](FakeOpenAiServer& f) {
             f.answer_error(404, R"({"error":{"message":"model \"fake-model\" not found, try pulling it first",)"
                                 R"("type":"api_error","param":null,"code":null}})");
         },
         "The provider does not offer the model fake-model. Choose another on the Models page.",
         "[ERROR] velno.app: API call returned no result"},
        {"a parameter the model refuses",
         [](FakeOpenAiServer& f) {
             f.answer_error(400, R"({"error":{"message":"Unsupported parameter: 'max_tokens' is not supported with )"
                                 R"(this model.","type":"invalid_request_error","param":"max_tokens",)"
                                 R"("code":"unsupported_parameter"}})");
         },
         "The provider refused a setting Velno sends to the model fake-model. Choose another model on the Models page.",
         "[ERROR] velno.app: API call returned no result"},
        {"a server error", [](FakeOpenAiServer& f) { f.answer_error(500, R"({"error":"boom"})"); }, std::nullopt,
         "[ERROR] velno.app: API call returned no result"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hide_action_notice();
        c.answer(fake_);
        LogCapture log;
        auto& target = field("Before. Keep me as I was.", 8, 17);
        VelnoApp& velno = app();

        velno.text_actions()._handle_hotkey("proofread");

        EXPECT_EQ(target.text(), "Before. Keep me as I was.") << "the document looks as before";
        EXPECT_EQ(platform_.clipboard(), USER_CLIPBOARD);
        EXPECT_TRUE(log.contains(c.error_line)) << ::testing::PrintToString(log.lines());
        EXPECT_TRUE(history().empty());
        if (c.notice) {
            ASSERT_TRUE(pump_until([] { return current_action_notice() && current_action_notice()->isVisible(); }));
            EXPECT_EQ(current_action_notice()->text().toStdString(), *c.notice);
        } else {
            pump_until([] { return false; }, 300ms);
            EXPECT_EQ(current_action_notice(), nullptr);
        }
    }
}

TEST_F(TextAction, TheNoticeIsInTheInterfaceLanguage) {
    set_language("ru");
    fake_.answer_truncated("Keep me as");
    field();
    app().text_actions()._handle_hotkey("rephrase");
    ASSERT_TRUE(pump_until([] { return current_action_notice() != nullptr; }));
    EXPECT_EQ(current_action_notice()->text().toStdString(),
              t("The answer was too long for the provider's limit, so your text was left as it was."));
    EXPECT_NE(current_action_notice()->text().toStdString(),
              "The answer was too long for the provider's limit, so your text was left as it was.");
}

// A long answer comes in one piece after a long silence (Claude writing it, Ollama
// loading its model): the request waits for it as long as the action does, however
// short the client's own time-out.
TEST_F(TextAction, TheRequestWaitsForTheAnswerAsLongAsTheActionDoes) {
    LogCapture log;
    auto client = std::make_shared<UnifiedApiClient>("ollama", "", fake_.base_url(), "fake-model", MAX_OUTPUT_TOKENS,
                                                     std::chrono::seconds(1));
    fake_.set_delay(2500ms);  // silent for longer than the client's time-out
    HotkeyDebounce debounce;
    ClipboardManager clipboard;
    TextActions actions({.settings = settings_,
                         .client = [client] { return client; },
                         .debounce = debounce,
                         .clipboard = clipboard,
                         .dispatch = [](std::function<void()> fn) { dispatch(fn); },
                         .local_wait = 30s,
                         .cloud_wait = 30s});
    auto& target = field();
    actions._handle_hotkey("proofread");
    EXPECT_EQ(target.text(), REWRITTEN) << ::testing::PrintToString(log.lines());
    EXPECT_FALSE(log.contains("Server request timed out"));
    EXPECT_EQ(history().size(), 1u);
}

// An answer that comes after the wait any other provider gets, but well within a local
// tier's: pasted under the local tier (whose server the first action also downloads
// and starts), while the cloud provider's action gives up and puts the selected text
// back. The waits are scaled down here; the program's own are pinned in the
// controller's tests.
TEST_F(TextAction, AnAnswerLaterThanTheCloudWaitIsStillPastedUnderALocalTier) {
    testing::LocalTierHosts hosts;
    // Both providers answer three seconds after the question: surely later than the
    // one-second cloud wait, and surely within the local one.
    ScopedEnv slow_local("VELNO_FAKE_LLAMA_REPLY_DELAY_MS", "3000");
    fake_.set_delay(3000ms);
    set_machine_name_override("x86_64");
    LocalModelServer server(testing::free_port());
    VelnoAppOptions options;
    options.local_server = &server;
    options.cloud_wait = 1s;
    options.local_wait = 100s;
    const struct {
        const char* provider;
        std::string field_after;
        bool timed_out;
    } cases[] = {
        {"local_ultralite", "[local] " + SENTENCE, false},
        {"ollama", SENTENCE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        if (std::string_view(c.provider) == "ollama")
            use_provider(fake_);
        else
            settings_.set("provider", c.provider);
        LogCapture log;
        auto& target = field();
        app(options).text_actions()._handle_hotkey("proofread");
        EXPECT_EQ(target.text(), c.field_after);
        EXPECT_EQ(log.contains("[ERROR] velno.app: API call timed out"), c.timed_out);
        EXPECT_EQ(platform_.clipboard(), USER_CLIPBOARD);
        app_.reset();
    }
    set_machine_name_override(std::nullopt);
}

// The field must never keep the placeholder: the user's text exists nowhere else.
TEST_F(TextAction, StoppingWhileAReplaceActionWaitsPutsTheSelectedTextBackFirst) {
    LogCapture log;
    auto& target = field("Dear team, " + SENTENCE + ". Bye", 11, static_cast<int>(SENTENCE.size()));
    VelnoAppOptions options;
    options.cloud_wait = 120s;
    VelnoApp& velno = app(options);
    velno.start();
    fake_.hold();
    press_ctrl_alt(lx::P);
    ASSERT_TRUE(fake_.wait_for_requests(1));
    ASSERT_EQ(target.text(), "Dear team, " + PROOFREAD_PLACEHOLDER + ". Bye");

    const auto before = std::chrono::steady_clock::now();
    velno.stop();  // quit from the tray, or a SIGTERM
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s) << "not the two minutes the action would wait";
    EXPECT_EQ(target.text(), "Dear team, " + SENTENCE + ". Bye") << "back before stop returned";
    EXPECT_EQ(platform_.clipboard(), USER_CLIPBOARD);
    EXPECT_TRUE(log.contains("[INFO] velno.app: Quitting: putting the selected text back"));
    EXPECT_FALSE(log.contains("API call timed out"));

    fake_.release();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(target.text(), "Dear team, " + SENTENCE + ". Bye") << "the late answer goes nowhere";
    EXPECT_TRUE(history().empty());
    velno.text_actions()._handle_hotkey("proofread");
    EXPECT_EQ(fake_.request_count(), 1u) << "a stopped controller starts nothing new";
}

// From the placeholder's paste until the action ends, the selected text exists only
// in the program: the recovery file holds it meanwhile (readable by the user alone,
// beside the keys of the paste going on), and is gone however the action ends.
TEST_F(TextAction, TheRecoveryFileHoldsTheSelectedTextWhileThePlaceholderStandsAndGoesAtEveryEnd) {
    struct Case {
        const char* what;
        std::function<void(FakeOpenAiServer&)> answer;
        std::function<void(VelnoApp&, FakeOpenAiServer&)> end;
        std::string field_after;
    } const cases[] = {
        {"the answer comes", [](FakeOpenAiServer&) {}, [](VelnoApp&, FakeOpenAiServer& f) { f.release(); },
         REWRITTEN},
        {"the provider fails", [](FakeOpenAiServer& f) { f.answer_error(500, R"({"error":"boom"})"); },
         [](VelnoApp&, FakeOpenAiServer& f) { f.release(); }, SENTENCE},
        {"the wait runs out", [](FakeOpenAiServer&) {}, [](VelnoApp&, FakeOpenAiServer&) {}, SENTENCE},
        {"the focus moved to another window", [](FakeOpenAiServer&) {},
         [this](VelnoApp&, FakeOpenAiServer& f) {
             platform_.set_foreground_window(202, "Chat");
             f.release();
         },
         PROOFREAD_PLACEHOLDER},
        {"the program quits", [](FakeOpenAiServer&) {}, [](VelnoApp& velno, FakeOpenAiServer&) { velno.stop(); },
         SENTENCE},
    };
    const auto recovery_file = home_.config_dir() / "recovery.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeOpenAiServer server;
        c.answer(server);
        server.hold();
        use_provider(server);
        platform_.set_foreground_window(101, "Editor");
        auto& target = field();
        std::mutex seen_mutex;
        std::optional<RecoveryRecord> at_placeholder;
        std::string mode_at_placeholder;
        target.on_paste = [&](const std::string& pasted) {
            if (pasted != PROOFREAD_PLACEHOLDER) return;
            std::lock_guard lock(seen_mutex);
            at_placeholder = load_recovery_record();
            mode_at_placeholder = testing::mode_text(recovery_file);
        };
        VelnoAppOptions options;
        // The one that runs out surely misses half a second; the others surely make 30 s.
        options.cloud_wait = std::string(c.what) == "the wait runs out" ? 500ms : 30s;
        VelnoApp& velno = app(options);
        std::thread worker([&] { velno.text_actions()._handle_hotkey("proofread"); });
        ASSERT_TRUE(server.wait_for_requests(1));
        ASSERT_TRUE(testing::wait_until([&] { return target.text() == PROOFREAD_PLACEHOLDER; }));
        c.end(velno, server);
        worker.join();
        server.release();

        {
            std::lock_guard lock(seen_mutex);
            ASSERT_TRUE(at_placeholder.has_value()) << "no recovery file when the placeholder went in";
            EXPECT_EQ(at_placeholder->original, SENTENCE);
            EXPECT_EQ(at_placeholder->action, "proofread");
            EXPECT_EQ(at_placeholder->provider, "Ollama");
            EXPECT_THAT(at_placeholder->keys, ElementsAre(Key::Ctrl, Key::V)) << "the paste's keys were down";
            EXPECT_EQ(mode_at_placeholder, "0600");
        }
        EXPECT_EQ(target.text(), c.field_after);
        EXPECT_FALSE(std::filesystem::exists(recovery_file)) << "the action ended";
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<ResultPopup*>(w)) delete w;
    }
}

// The target reads the clipboard a moment after the paste keystroke; the user's own
// text may only come back after that.
TEST_F(TextAction, TheUsersClipboardComesBackOnlyAfterTheFinalPasteAndThePause) {
    field();
    fake_.answer_text("I have an apple.");
    app().text_actions()._handle_hotkey("proofread");
    const auto lines = platform_.transcript();
    const auto answer = std::find(lines.begin(), lines.end(), "write I have an apple.");
    const int released_modifiers = 10;
    ASSERT_NE(answer, lines.end()) << ::testing::PrintToString(lines);
    ASSERT_GE(answer - lines.begin(), released_modifiers) << ::testing::PrintToString(lines);
    const std::vector<std::string> paste_to_restore(answer - released_modifiers, lines.end());
    EXPECT_THAT(paste_to_restore, ElementsAre("up alt", "up alt_l", "up alt_r", "up alt_gr", "up shift", "up shift_l",
                                              "up shift_r", "up cmd", "up cmd_l", "up cmd_r", "write I have an apple.",
                                              "pause 0.05", "pause 0.05", "down ctrl", "pause 0.05", "down v",
                                              "pause 0.05", "up v", "pause 0.05", "up ctrl", "pause 0.05", "pause 0.3",
                                              "write " + USER_CLIPBOARD));
}

// The road of a replace action on each system's paths, and what it leaves on the
// clipboard: the user's text comes back; an empty or over-long one cannot be put
// back, and the result stays.
TEST_F(TextAction, AReplaceActionWorksOnEachSystemAndLeavesTheUsersClipboardAsItCan) {
    const std::string huge(MAX_CLIPBOARD_SIZE + 1, 'h');
    const std::string answer = "Please fix this sentence.";
    struct Case {
        const char* what;
        Os os;
        std::string user_clipboard;
        std::string clipboard_after;
    } const cases[] = {
        {"Windows", Os::Windows, USER_CLIPBOARD, USER_CLIPBOARD},
        {"Linux", Os::Linux, USER_CLIPBOARD, USER_CLIPBOARD},
        {"macOS", Os::MacOS, USER_CLIPBOARD, USER_CLIPBOARD},
        {"an empty clipboard", Os::Linux, "", answer},
        {"a clipboard over the size limit", Os::Linux, huge, answer},
    };
    fake_.answer_text(answer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_os_override(c.os);
        SimulatedPlatform platform;
        PlatformOverride services(platform.services());
        platform.set_clipboard(c.user_clipboard);
        SimulatedTextField target(platform, "Note: Please fix this sentense. Thanks", 6, 25);
        app().text_actions()._handle_hotkey("proofread");
        EXPECT_EQ(target.text(), "Note: " + answer + " Thanks");
        EXPECT_TRUE(platform.clipboard() == c.clipboard_after) << platform.clipboard().substr(0, 40);
    }
    set_os_override(std::nullopt);
}

// What the user sees when a step in the middle fails. The macOS paths hand a
// clipboard failure up to the action, which logs it and goes on.
TEST_F(TextAction, AFailedPlaceholderOrFinalPasteIsLoggedAndTheRestStillHappens) {
    set_os_override(Os::MacOS);
    struct Case {
        const char* what;
        std::string failing_write;
        std::string expected_text;
        const char* log_line;
    } const cases[] = {
        {"the placeholder cannot be pasted", PROOFREAD_PLACEHOLDER, REWRITTEN,
         "[ERROR] velno.app: Failed to show processing placeholder"},
        {"the answer cannot be pasted", REWRITTEN, PROOFREAD_PLACEHOLDER, "[ERROR] velno.app: Error replacing text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedPlatform platform;
        PlatformOverride services(platform.services());
        platform.set_clipboard(USER_CLIPBOARD);
        SimulatedTextField target(platform, SENTENCE, 0, static_cast<int>(SENTENCE.size()));
        platform.fail_clipboard_writes_of(c.failing_write);
        LogCapture log;
        app().text_actions()._handle_hotkey("proofread");
        EXPECT_EQ(target.text(), c.expected_text);
        EXPECT_TRUE(log.contains(c.log_line));
        EXPECT_EQ(platform.clipboard(), USER_CLIPBOARD) << "the clipboard is put back all the same";
    }
    set_os_override(std::nullopt);
}

// Each action prunes the history by the retention setting as it stands then.
TEST_F(TextAction, RecordingAnActionDropsTheEntriesOlderThanTheRetentionSetting) {
    const auto stamp_days_ago = [](int days) {
        return QDateTime::currentDateTime().addDays(-days).toString(Qt::ISODate).toStdString();
    };
    const struct {
        int retention_days;
        std::vector<std::string> kept;  // newest first
    } cases[] = {
        {0, {"10 days old", "40 days old", "400 days old"}},
        {30, {"10 days old"}},
        {365, {"10 days old", "40 days old"}},
    };
    VelnoApp& velno = app();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retention_days);
        json stored = json::array();
        for (int days : {400, 40, 10})
            stored.push_back({{"timestamp", stamp_days_ago(days)},
                              {"provider", "Claude"},
                              {"action", "proofread"},
                              {"original", std::to_string(days) + " days old"},
                              {"corrected", "Fixed."}});
        testing::write_file(HistoryManager::history_file(), stored.dump(2));
        settings_.set("history_retention_days", c.retention_days);
        field();
        velno.text_actions()._handle_hotkey("proofread");
        std::vector<std::string> originals;
        for (const json& entry : history()) originals.push_back(entry.value("original", ""));
        std::vector<std::string> expected{SENTENCE};
        expected.insert(expected.end(), c.kept.begin(), c.kept.end());
        EXPECT_EQ(originals, expected);
    }
}

TEST_F(TextAction, AHistoryThatCannotBeWrittenLeavesTheActionsResultAlone) {
    // A file where the configuration folder belongs: nothing can be written there.
    testing::write_file(home_.config_dir(), "not a folder");
    LogCapture log;
    auto& target = field();
    app().text_actions()._handle_hotkey("proofread");
    EXPECT_EQ(target.text(), REWRITTEN);
    EXPECT_EQ(platform_.clipboard(), USER_CLIPBOARD);
    EXPECT_TRUE(log.contains("[ERROR] velno.history: Failed to write history file"));
}

TEST_F(TextAction, NothingSelectedSendsNothingAndLeavesFieldAndClipboardAlone) {
    LogCapture log;
    auto& target = field(SENTENCE, 4, 0);
    app().text_actions()._handle_hotkey("rephrase");
    EXPECT_TRUE(log.contains("Hotkey pressed (rephrase) but no text selected, ignoring"));
    EXPECT_EQ(target.text(), SENTENCE);
    EXPECT_EQ(platform_.clipboard(), USER_CLIPBOARD);
    EXPECT_EQ(fake_.request_count(), 0u);
}

TEST_F(TextAction, PressesCloserThanTheDebounceGapAreGhostingWhicheverHotkeyCameFirst) {
    LogCapture log;
    field(SENTENCE, 0, 0);  // nothing selected: an accepted press ends quickly
    std::atomic<double> now{100.0};
    VelnoAppOptions options;
    options.clock = [&] { return std::chrono::duration<double>(now.load()); };
    VelnoApp& velno = app(options);
    const std::string ghost = "after another hotkey activation -- treating as keyboard ghosting, ignoring";

    velno.text_actions()._on_hotkey("proofread");
    now = 100.15;
    velno.text_actions()._on_hotkey("proofread");
    now = 100.31;
    velno.text_actions()._on_hotkey("concise");  // measured from the ignored press, not the accepted one
    velno.text_actions().wait_for_workers();
    EXPECT_EQ(log.count("but no text selected"), 1) << "one action ran";
    EXPECT_EQ(log.count("Hotkey pressed (proofread) 150ms " + ghost), 1);
    EXPECT_EQ(log.count("Hotkey pressed (concise) 160ms " + ghost), 1);

    // The dictation key shares the same activation time.
    now = 100.6;
    velno.dictation()._on_dictate_press();
    now = 100.7;
    velno.text_actions()._on_hotkey("fact_check");
    now = 100.95;
    velno.text_actions()._on_hotkey("summarize");
    velno.text_actions().wait_for_workers();
    EXPECT_EQ(log.count("Hotkey pressed (fact_check) 100ms " + ghost), 1);
    EXPECT_TRUE(log.contains("Hotkey pressed (summarize) but no text selected, ignoring")) << "250 ms: a real press";
    EXPECT_EQ(log.count(ghost), 3);
}

TEST_F(TextAction, APlaceholderInAnotherLanguageIsSelectedBackOverExactlyItsCharacters) {
    set_language("zh");
    const std::string placeholder = t(PROOFREAD_PLACEHOLDER);
    ASSERT_NE(placeholder, PROOFREAD_PLACEHOLDER) << "the Chinese placeholder exists";
    auto& target = field("前文。" + SENTENCE + "。后文", 3, static_cast<int>(SENTENCE.size()));
    fake_.hold();
    VelnoApp& velno = app();
    std::thread worker([&] { velno.text_actions()._handle_hotkey("proofread"); });
    ASSERT_TRUE(fake_.wait_for_requests(1));
    EXPECT_EQ(target.text(), "前文。" + placeholder + "。后文");
    fake_.release();
    worker.join();
    EXPECT_EQ(target.text(), "前文。" + REWRITTEN + "。后文") << "no character more or less was replaced";
}

// --- popup actions ----------------------------------------------------------------

TEST_F(TextAction, SummarizeLeavesTheSelectionAloneAndOpensASummaryPopupOnTheUiThread) {
    set_language("fr");
    fake_.answer_text("A short summary.");
    auto& target = field("Intro. " + SENTENCE, 7, static_cast<int>(SENTENCE.size()));
    VelnoApp& velno = app();
    std::thread worker([&] { velno.text_actions()._handle_hotkey("summarize"); });
    worker.join();
    EXPECT_TRUE(open_popups<SummaryPopup>().empty()) << "built on the UI thread, not on the worker";

    ASSERT_TRUE(pump_until([] { return !open_popups<SummaryPopup>().empty(); }));
    SummaryPopup* popup = open_popups<SummaryPopup>().front();
    EXPECT_EQ(popup->windowTitle(), QStringLiteral("Résumé"));
    EXPECT_EQ(popup->text_box()->toPlainText(), QStringLiteral("A short summary."));
    EXPECT_EQ(target.text(), "Intro. " + SENTENCE);
    EXPECT_EQ(target.selected(), SENTENCE);
    EXPECT_THAT(target.keystrokes(), ElementsAre("ctrl+c")) << "nothing but the capture reached the field";
    EXPECT_EQ(platform_.clipboard(), USER_CLIPBOARD);
    const auto entries = history();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["action"], "summarize");
    EXPECT_EQ(entries[0]["corrected"], "A short summary.");
}

TEST_F(TextAction, FactCheckShowsTheParsedVerdictAndRecordsTheRawReply) {
    const std::string reply =
        "ANSWER: Likely False\nEXPLANATION: Apples are fruit, and one has an apple.\nSOURCE: none";
    fake_.answer_text(reply);
    field();
    VelnoApp& velno = app();
    velno.text_actions()._on_hotkey("fact_check");
    velno.text_actions().wait_for_workers();
    ASSERT_TRUE(pump_until([] { return !open_popups<FactCheckPopup>().empty(); }));
    FactCheckPopup* popup = open_popups<FactCheckPopup>().front();
    EXPECT_EQ(popup->windowTitle(), QStringLiteral("Fact Check"));
    ASSERT_NE(popup->badge(), nullptr);
    EXPECT_EQ(popup->badge()->text(), QStringLiteral("LIKELY FALSE"));
    EXPECT_EQ(popup->text_box()->toPlainText(), QStringLiteral("Apples are fruit, and one has an apple."));
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0]["corrected"], reply);
    EXPECT_EQ(history()[0]["action"], "fact_check");
}

// A summary or a verdict cut off at the limit is still worth reading, with its mark;
// only whole answers go into the history. With no text at all there is nothing to
// show, and the notice says why.
TEST_F(TextAction, APopupActionShowsACutOffAnswerWithItsMarkAndRecordsNothing) {
    struct Case {
        const char* action;
        std::string answer;
        bool popup;
        std::optional<std::string> notice;
    } const cases[] = {
        {"summarize", "A fox jumped", true, std::nullopt},
        {"fact_check", "ANSWER: Likely False\nEXPLANATION: It is far too narrow to", true, std::nullopt},
        {"summarize", "", false, "The answer was too long for the provider's limit, so there is nothing to show."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + std::string(c.popup ? " with text" : " without text"));
        hide_action_notice();
        fake_.answer_truncated(c.answer);
        field();
        app().text_actions()._handle_hotkey(c.action);
        if (c.popup) {
            ASSERT_TRUE(pump_until([] { return !open_popups<ResultPopup>().empty(); }));
            ResultPopup* popup = open_popups<ResultPopup>().front();
            ASSERT_NE(popup->cut_off_mark(), nullptr);
            EXPECT_TRUE(popup->cut_off_mark()->isVisible());
            if (std::string(c.action) == "fact_check") {
                auto* fact_check = qobject_cast<FactCheckPopup*>(popup);
                ASSERT_NE(fact_check, nullptr);
                ASSERT_NE(fact_check->badge(), nullptr);
                EXPECT_EQ(fact_check->badge()->text(), QStringLiteral("LIKELY FALSE"));
                EXPECT_EQ(popup->text_box()->toPlainText(), QStringLiteral("It is far too narrow to"));
            } else {
                EXPECT_EQ(popup->text_box()->toPlainText().toStdString(), c.answer);
            }
            delete popup;
        } else {
            ASSERT_TRUE(pump_until([] { return current_action_notice() != nullptr; }));
            EXPECT_EQ(current_action_notice()->text().toStdString(), *c.notice);
            EXPECT_TRUE(open_popups<ResultPopup>().empty());
        }
        EXPECT_TRUE(history().empty());
    }
}

TEST_F(TextAction, APopupActionWhoseRequestFailsOrComesBackEmptyShowsNothingAndRecordsNothing) {
    struct Case {
        const char* action;
        std::function<void(FakeOpenAiServer&)> answer;
    } const cases[] = {
        {"summarize", [](FakeOpenAiServer& f) { f.answer_error(503, R"({"error":"overloaded"})"); }},
        {"fact_check", [](FakeOpenAiServer& f) { f.answer_text("   "); }},
        {"summarize", [](FakeOpenAiServer& f) { f.answer_empty(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        LogCapture log;
        c.answer(fake_);
        field();
        app().text_actions()._handle_hotkey(c.action);
        pump_until([] { return false; }, 300ms);
        EXPECT_TRUE(open_popups<ResultPopup>().empty());
        EXPECT_TRUE(history().empty());
        EXPECT_TRUE(log.contains("[ERROR] velno.app: API error: "));
    }
}
}  // namespace
}  // namespace velno
