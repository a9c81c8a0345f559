// The application controller with real parts around it: a chat-completions
// stand-in on 127.0.0.1 as the provider, the simulated keyboard feeding the real
// hotkey listeners, and a simulated desktop whose focused text box reacts to the
// copy, paste and Shift+Left keys the actions send, so each action is judged by
// what the user would see in the field, on the clipboard and in history.json.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QThread>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/services.h"
#include "ai/llama_release.h"
#include "ai/local_model_server.h"
#include "ai/prompts.h"
#include "ai/unified_api_client.h"
#include "app/velno_app.h"
#include "desktop/clipboard_manager.h"
#include "platform/simulated/simulated_keyboard.h"
#include "platform/simulated/simulated_platform.h"
#include "store/history.h"
#include "store/i18n.h"
#include "store/settings_manager.h"
#include "support/dispatch.h"
#include "support/fake_openai_server.h"
#include "support/fake_release_server.h"
#include "support/free_port.h"
#include "support/log_capture.h"
#include "support/os.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "ui/about_box.h"
#include "ui/popups/fact_check_popup.h"
#include "ui/popups/result_popup.h"
#include "ui/popups/summary_popup.h"
#include "ui/tray_icon.h"
#include "ui/ui_root.h"
#include "support/simulated_text_field.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakeOpenAiServer;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::SimulatedTextField;
using testing::TempHome;

namespace lx {  // X keycodes of the simulated US keyboard
constexpr std::uint32_t CTRL_L = 37, ALT_L = 64, P = 33, C = 54, K = 45;
}

const std::string SENTENCE = "i has a apple";
const std::string USER_CLIPBOARD = "what the user copied earlier";
const std::string PROOFREAD_PLACEHOLDER = "[Hang tight, proofreading\u2026 don't click away...]";
const std::string REWRITTEN = std::string(FakeOpenAiServer::REWRITE_PREFIX) + SENTENCE;

// Runs the UI thread's events (the dispatch drain among them) until `done`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return testing::wait_until(
        [&] {
            QApplication::processEvents();
            return done();
        },
        limit);
}

template <typename Popup> std::vector<Popup*> open_popups() {
    std::vector<Popup*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* popup = qobject_cast<Popup*>(w); popup && popup->isVisible()) found.push_back(popup);
    return found;
}

std::vector<json> history() { return get_history_manager().get_all(); }

class Controller : public ::testing::Test {
protected:
    Controller() {
        platform_.set_clipboard(USER_CLIPBOARD);
        use_provider(fake_);
    }
    ~Controller() override {
        if (app_) app_->text_actions().wait_for_workers();
        app_.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<ResultPopup*>(w)) delete w;
        set_language("en");
    }

    void use_provider(const FakeOpenAiServer& server) {
        settings_.set("provider", "ollama");
        settings_.set("ollama_base_url", server.base_url());
        settings_.set("ollama_model", "fake-model");
    }
    // The focused field; the whole text selected unless told otherwise.
    SimulatedTextField& field(const std::string& text = SENTENCE, int start = 0, int length = -1) {
        field_ = std::make_unique<SimulatedTextField>(platform_, text, start,
                                                      length < 0 ? static_cast<int>(text.size()) : length);
        return *field_;
    }
    VelnoApp& app(VelnoAppOptions options = {}) {
        if (options.cloud_wait == CLOUD_WAIT_TIMEOUT) options.cloud_wait = 5s;
        app_ = std::make_unique<VelnoApp>(&settings_, callbacks_, [](std::function<void()> fn) { dispatch(fn); },
                                          options);
        return *app_;
    }
    void press_ctrl_alt(std::uint32_t key) {
        keyboard_.press(lx::CTRL_L);
        keyboard_.press(lx::ALT_L);
        keyboard_.tap(key);
        keyboard_.release(lx::ALT_L);
        keyboard_.release(lx::CTRL_L);
    }
    // The system prompt and the user's text of the `index`th request the fake got.
    std::pair<std::string, std::string> sent(const FakeOpenAiServer& server, std::size_t index = 0) const {
        const auto body = nlohmann::json::parse(server.requests().at(index).body);
        return {body["messages"][0]["content"], body["messages"][1]["content"]};
    }

    TempHome home_;
    SimulatedKeyboard keyboard_;
    SimulatedPlatform platform_;
    PlatformOverride services_{platform_.services()};
    FakeOpenAiServer fake_;
    SettingsManager settings_;
    UiRoot root_;
    VelnoApp::WindowCallbacks callbacks_;
    std::unique_ptr<SimulatedTextField> field_;
    std::unique_ptr<VelnoApp> app_;
};

// --- replace actions --------------------------------------------------------------

TEST_F(Controller, ProofreadShowsThePlaceholderThenPastesTheAnswerRestoresTheClipboardAndRecordsIt) {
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

TEST_F(Controller, AFailedEmptyOrLateAnswerPutsTheSelectedTextBackAndRecordsNothing) {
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

// The field must never keep the placeholder: the user's text exists nowhere else.
TEST_F(Controller, StoppingWhileAReplaceActionWaitsPutsTheSelectedTextBackFirst) {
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

// The target reads the clipboard a moment after the paste keystroke; the user's own
// text may only come back after that.
TEST_F(Controller, TheUsersClipboardComesBackOnlyAfterTheFinalPasteAndThePause) {
    field();
    fake_.answer_text("I have an apple.");
    app().text_actions()._handle_hotkey("proofread");
    const auto lines = platform_.transcript();
    const auto answer = std::find(lines.begin(), lines.end(), "write I have an apple.");
    ASSERT_NE(answer, lines.end()) << ::testing::PrintToString(lines);
    const std::vector<std::string> paste_to_restore(answer, lines.end());
    EXPECT_THAT(paste_to_restore, ElementsAre("write I have an apple.", "pause 0.05", "up alt", "up alt_l", "up alt_r",
                                              "up alt_gr", "up shift", "up shift_l", "up shift_r", "up cmd",
                                              "up cmd_l", "up cmd_r", "pause 0.05", "down ctrl", "pause 0.05",
                                              "down v", "pause 0.05", "up v", "pause 0.05", "up ctrl", "pause 0.05",
                                              "pause 0.3", "write " + USER_CLIPBOARD));
}

// The road of a replace action on each system's paths, and what it leaves on the
// clipboard: the user's text comes back; an empty or over-long one cannot be put
// back, and the result stays.
TEST_F(Controller, AReplaceActionWorksOnEachSystemAndLeavesTheUsersClipboardAsItCan) {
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
TEST_F(Controller, AFailedPlaceholderOrFinalPasteIsLoggedAndTheRestStillHappens) {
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

TEST_F(Controller, AHistoryThatCannotBeWrittenLeavesTheActionsResultAlone) {
    // A file where the configuration folder belongs: nothing can be written there.
    testing::write_file(home_.config_dir(), "not a folder");
    LogCapture log;
    auto& target = field();
    app().text_actions()._handle_hotkey("proofread");
    EXPECT_EQ(target.text(), REWRITTEN);
    EXPECT_EQ(platform_.clipboard(), USER_CLIPBOARD);
    EXPECT_TRUE(log.contains("[ERROR] velno.history: Failed to write history file"));
}

TEST_F(Controller, NothingSelectedSendsNothingAndLeavesFieldAndClipboardAlone) {
    LogCapture log;
    auto& target = field(SENTENCE, 4, 0);
    app().text_actions()._handle_hotkey("rephrase");
    EXPECT_TRUE(log.contains("Hotkey pressed (rephrase) but no text selected, ignoring"));
    EXPECT_EQ(target.text(), SENTENCE);
    EXPECT_EQ(platform_.clipboard(), USER_CLIPBOARD);
    EXPECT_EQ(fake_.request_count(), 0u);
}

TEST_F(Controller, PressesCloserThanTheDebounceGapAreGhostingWhicheverHotkeyCameFirst) {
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
    velno._on_dictate_press();
    now = 100.7;
    velno.text_actions()._on_hotkey("fact_check");
    now = 100.95;
    velno.text_actions()._on_hotkey("summarize");
    velno.text_actions().wait_for_workers();
    EXPECT_EQ(log.count("Hotkey pressed (fact_check) 100ms " + ghost), 1);
    EXPECT_TRUE(log.contains("Hotkey pressed (summarize) but no text selected, ignoring")) << "250 ms: a real press";
    EXPECT_EQ(log.count(ghost), 3);
}

TEST_F(Controller, APlaceholderInAnotherLanguageIsSelectedBackOverExactlyItsCharacters) {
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

// --- provider changes -------------------------------------------------------------

TEST_F(Controller, ARequestRunningWhenTheProviderChangesStillPastesAndTheNextUsesTheNewProvider) {
    auto& target = field();
    fake_.hold();
    VelnoApp& velno = app();
    const auto first_client = velno.api_client();
    std::thread worker([&] { velno.text_actions()._handle_hotkey("proofread"); });
    ASSERT_TRUE(fake_.wait_for_requests(1));

    FakeOpenAiServer replacement;
    replacement.answer_text("From the new provider.");
    use_provider(replacement);
    velno.reload_provider();
    EXPECT_NE(velno.api_client(), first_client);

    fake_.release();
    worker.join();
    EXPECT_EQ(target.text(), REWRITTEN) << "the running action still pasted its own answer";

    auto& next = field();
    velno.text_actions()._handle_hotkey("proofread");
    EXPECT_EQ(next.text(), "From the new provider.");
    EXPECT_EQ(fake_.request_count(), 1u);
    EXPECT_EQ(replacement.request_count(), 1u);
    EXPECT_EQ(history().size(), 2u);
}

TEST_F(Controller, ALocalTierStartsLlamaServerReportsProgressAndSwitchingAwayStopsIt) {
    testing::FakeReleaseServer release;
    testing::FakeModelHost models;
    release.set_assets({{"llama-b9999-bin-ubuntu-vulkan-x64.tar.gz", testing::LlamaArchive().bytes()},
                        {"llama-b9999-bin-ubuntu-x64.tar.gz", testing::LlamaArchive().bytes()}});
    ScopedEnv api("VELNO_GITHUB_API_BASE", release.api_base());
    ScopedEnv hf("VELNO_HF_BASE", models.base());
    set_machine_name_override("x86_64");
    const int port = testing::free_port();
    LocalModelServer server(port);
    settings_.set("provider", "local_ultralite");
    LogCapture log;
    auto& target = field();

    VelnoAppOptions options;
    options.local_server = &server;
    options.local_wait = 100s;
    VelnoApp& velno = app(options);
    std::vector<std::string> shown;
    std::set<QThread*> threads;
    velno.set_local_model_progress_handler([&](const std::string& status) {
        shown.push_back(status);
        threads.insert(QThread::currentThread());
    });
    std::thread worker([&] { velno.text_actions()._handle_hotkey("proofread"); });
    ASSERT_TRUE(pump_until([&] { return !shown.empty() && shown.back() == "Local model ready."; }, 100s))
        << ::testing::PrintToString(shown);
    worker.join();

    EXPECT_EQ(target.text(), "[local] " + SENTENCE);
    EXPECT_TRUE(server.is_running_for("local_ultralite"));
    EXPECT_EQ(threads, std::set<QThread*>{QApplication::instance()->thread()}) << "the handler ran on the UI thread";
    EXPECT_TRUE(log.contains("[INFO] velno.app: Local model: Local model ready."));
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0]["provider"], "Local - Ultra-lightweight");

    use_provider(fake_);
    velno.reload_provider();
    EXPECT_FALSE(server.is_running_for("local_ultralite"));
    EXPECT_FALSE(testing::port_listening(port)) << "llama-server was stopped at once";
    set_machine_name_override(std::nullopt);
}

TEST_F(Controller, AProgressTextWithoutAHandlerIsOnlyLogged) {
    LogCapture log;
    VelnoApp& velno = app();
    velno._on_local_model_progress("Downloading llama.cpp... 40%");
    std::vector<std::string> shown;
    velno.set_local_model_progress_handler([&](const std::string& s) { shown.push_back(s); });
    velno.set_local_model_progress_handler(nullptr);
    velno._on_local_model_progress("Starting local model server...");
    pump_until([] { return false; }, 200ms);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(log.count("[INFO] velno.app: Local model: "), 2);
}

TEST_F(Controller, TheRephrasePromptFollowsTheToneAndAnUnknownActionIsRefused) {
    VelnoApp& velno = app();
    settings_.set("rephrase_tone", "casual");
    EXPECT_EQ(velno._resolve_system_prompt("rephrase"), build_rephrase_system_prompt("casual"));
    settings_.set("rephrase_tone", "formal");
    EXPECT_EQ(velno._resolve_system_prompt("rephrase"), build_rephrase_system_prompt("formal"));
    EXPECT_NE(build_rephrase_system_prompt("casual"), build_rephrase_system_prompt("formal"));
    try {
        velno._resolve_system_prompt("shout");
        ADD_FAILURE() << "an unknown action has no prompt";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unknown action: shout");
    }
}

// --- popup actions ----------------------------------------------------------------

TEST_F(Controller, SummarizeLeavesTheSelectionAloneAndOpensASummaryPopupOnTheUiThread) {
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

TEST_F(Controller, FactCheckShowsTheParsedVerdictAndRecordsTheRawReply) {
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

TEST_F(Controller, APopupActionWhoseRequestFailsOrComesBackEmptyShowsNothingAndRecordsNothing) {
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

// --- listeners, tray, lifecycle ------------------------------------------------------

TEST_F(Controller, ReloadHotkeyRebuildsTheNamedListenersFromTheSettingsAndStartsThemAtOnce) {
    LogCapture log;
    field(SENTENCE, 0, 0);
    VelnoApp& velno = app();
    const auto listener_of = [&](const char* id) { return velno.listener(id); };
    const std::vector<const char*> six{"proofread", "concise", "rephrase", "summarize", "fact_check", "dictate"};
    const HotkeyListener* escape = listener_of("dictate_cancel");
    ASSERT_NE(escape, nullptr);
    for (const char* id : six) ASSERT_NE(listener_of(id), nullptr) << id;

    // Ignored ids change nothing.
    for (const char* id : {"dictate_cancel", "shout"}) {
        const HotkeyListener* before = listener_of("proofread");
        velno.reload_hotkey(id);
        EXPECT_EQ(listener_of("proofread"), before) << id;
        EXPECT_EQ(listener_of("dictate_cancel"), escape) << id;
        EXPECT_FALSE(listener_of("proofread")->is_running()) << "the controller was not started";
    }

    settings_.set("hotkey", "Ctrl+Alt+K");
    velno.reload_hotkey("proofread");
    EXPECT_EQ(listener_of("proofread")->hotkey_string(), "Ctrl+Alt+K");
    EXPECT_TRUE(listener_of("proofread")->is_running()) << "started at once, before the controller";
    EXPECT_FALSE(listener_of("concise")->is_running());

    press_ctrl_alt(lx::P);
    press_ctrl_alt(lx::K);
    velno.text_actions().wait_for_workers();
    EXPECT_EQ(log.count("Hotkey pressed (proofread) but no text selected"), 1) << "only the new combination fires";

    std::map<std::string, const HotkeyListener*> before;
    for (const char* id : six) before[id] = listener_of(id);
    velno.reload_hotkey();
    for (const char* id : six) {
        EXPECT_NE(listener_of(id), before[id]) << id << " rebuilt";
        EXPECT_TRUE(listener_of(id)->is_running()) << id;
    }
    EXPECT_EQ(listener_of("dictate_cancel"), escape) << "Escape is never rebuilt";
    EXPECT_FALSE(escape->is_running());
}

TEST_F(Controller, StartShowsTheTrayAndListensStopUndoesItOnceAndTheForwardersCallTheWindowCallbacks) {
    std::vector<std::string> called;
    for (auto [slot, name] : {std::pair{&VelnoApp::WindowCallbacks::on_show_window, "show"},
                              std::pair{&VelnoApp::WindowCallbacks::on_settings, "settings"},
                              std::pair{&VelnoApp::WindowCallbacks::on_about, "about"},
                              std::pair{&VelnoApp::WindowCallbacks::on_quit, "quit"}})
        callbacks_.*slot = [&called, name = std::string(name)] { called.push_back(name); };
    LogCapture log;
    VelnoApp& velno = app();
    EXPECT_EQ(velno.tray(), nullptr);
    EXPECT_FALSE(velno.is_running());

    velno.start();
    EXPECT_TRUE(velno.is_running());
    ASSERT_NE(velno.tray(), nullptr);
    EXPECT_FALSE(velno.tray_available()) << "the test display has no tray host";
    for (const char* id : {"proofread", "concise", "rephrase", "summarize", "fact_check", "dictate", "dictate_cancel"})
        EXPECT_TRUE(velno.listener(id)->is_running()) << id;

    velno.show_window();
    velno.show_settings();
    velno.show_about();
    velno.quit();
    EXPECT_THAT(called, ElementsAre("show", "settings", "about", "quit"));
    VelnoApp without_callbacks(&settings_);
    EXPECT_NO_THROW(without_callbacks.show_window()) << "a missing callback does nothing";
    EXPECT_NO_THROW(without_callbacks.quit());
    EXPECT_THAT(called, ElementsAre("show", "settings", "about", "quit")) << "and calls no one else's";

    velno.stop();
    velno.stop();
    EXPECT_FALSE(velno.is_running());
    for (const char* id : {"proofread", "dictate", "dictate_cancel"}) EXPECT_FALSE(velno.listener(id)->is_running());
    const std::vector<std::string> order{"Starting Velno application", "Velno application started",
                                         "Stopping Velno application", "Velno application stopped"};
    std::vector<std::string> seen;
    for (const auto& line : log.lines())
        for (const auto& text : order)
            if (line.ends_with("velno.app: " + text)) seen.push_back(text);
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4), order);
    EXPECT_THAT(called, ElementsAre("show", "settings", "about", "quit")) << "stop never calls on_quit";
}

TEST(AboutBox, ThreeParagraphsWithTheVersionUntranslatedAndTheRestTranslated) {
    TempHome home;
    struct Case {
        const char* language;
        const char* second_starts;
    } const cases[] = {{"en", "AI-powered text proofreading\nwith global hotkey support."},
                       {"fr", "Correction de texte assistée par l’IA\navec"}};
    for (const auto& c : cases) {
        set_language(c.language);
        const std::string text = about_text();
        const auto first = text.find("\n\n");
        const auto second = text.find("\n\n", first + 2);
        ASSERT_NE(second, std::string::npos) << text;
        EXPECT_EQ(text.substr(0, first), "Velno v1.0.0");
        EXPECT_EQ(text.substr(first + 2, std::string(c.second_starts).size()), c.second_starts);
        EXPECT_EQ(text.find("\n\n", second + 2), std::string::npos) << "three paragraphs";
        EXPECT_THAT(text.substr(second + 2), HasSubstr("Velno")) << text;
        EXPECT_EQ(text.substr(second + 2).find('\n'), std::string::npos) << "the rights line is one line";
    }
    set_language("en");
}

TEST(AboutBox, OpensWithoutBlockingTheUiThreadAndGoesAwayWhenClosed) {
    TempHome home;
    QPointer<QMessageBox> box = show_about_box(nullptr);
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible()) << "returned while the box is open";
    EXPECT_EQ(box->windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(box->text().toStdString(), about_text());
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(pump_until([&] {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return box.isNull();
    }));
}

}  // namespace
}  // namespace velno
