// The application controller: start and stop, the tray, the hotkey listeners, a
// change of provider or hotkey, the window callbacks, the local model's progress
// texts, the system prompts, and the About box (controller_fixture.h sets the scene).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ai/llama_release.h"
#include "ai/local_model_server.h"
#include "ai/prompts.h"
#include "controller_fixture.h"
#include "support/fake_release_server.h"
#include "support/free_port.h"
#include "store/paths.h"
#include "support/log_capture.h"
#include "ui/about_box.h"
#include "ui/tray_icon.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakeOpenAiServer;
using testing::history;
using testing::LogCapture;
using testing::pump_until;
using testing::REWRITTEN;
using testing::ScopedEnv;
using testing::SENTENCE;
using testing::TempHome;
namespace lx = testing::lx;

using Controller = testing::ControllerFixture;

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
    testing::LocalTierHosts hosts;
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

// The limits the program lives by, on a controller built as the program builds it
// (no options): the tests of the behaviour behind each pass limits of their own.
TEST_F(Controller, TheProgramsControllerWaitsTwoMinutesUnderALocalTierOneUnderAnyOtherAndRecordsTwoMinutesAtMost) {
    VelnoApp velno(&settings_);
    for (const char* provider : {"local_standard", "local_lite", "local_ultralite"})
        EXPECT_EQ(velno.text_actions().answer_wait(provider), 120s) << provider;
    for (const char* provider : {"claude", "openai", "gemini", "grok", "ollama"})
        EXPECT_EQ(velno.text_actions().answer_wait(provider), 60s) << provider;
    const auto* recorder = dynamic_cast<const AudioRecorder*>(&velno.dictation().recorder());
    ASSERT_NE(recorder, nullptr) << "dictation records with the real microphone";
    EXPECT_EQ(recorder->max_duration(), 120s);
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

// The ordered quit waits for a running keystroke only so long, and the process ends
// right after it: a key such a keystroke still holds would stay down for every
// application.
TEST_F(Controller, StopLetsGoOfTheKeysOfAKeystrokeThatNeverFinishes) {
    std::mutex mutex;
    std::condition_variable changed;
    bool stuck = false, go_on = false;
    platform_.on_key([&](Key key, bool down) {
        if (key != Key::C || !down) return;
        std::unique_lock lock(mutex);
        stuck = true;
        changed.notify_all();
        changed.wait(lock, [&] { return go_on; });  // the copy's C never comes back up
    });
    VelnoApp& velno = app();
    velno.text_actions()._on_hotkey("proofread");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return stuck; }));
    }
    platform_.clear_transcript();
    LogCapture log;
    velno.stop();
    EXPECT_THAT(platform_.transcript("up"), ElementsAre("up ctrl", "up c"));
    EXPECT_TRUE(log.contains("[WARNING] velno.app: A text action was still running when the program stopped"));
    EXPECT_TRUE(log.contains("[WARNING] velno.app: Letting go of the keys an unfinished keystroke held"));
    {
        std::lock_guard lock(mutex);
        go_on = true;
    }
    changed.notify_all();
}

TEST(AboutBox, ThreeParagraphsWithTheVersionUntranslatedAndTheRestTranslated) {
    TempHome home;
    struct Case {
        const char* language;
        const char* second_starts;
        std::string log_line_starts;
    } const cases[] = {{"en", "AI-powered text proofreading\nwith global hotkey support.", "Log file: "},
                       {"fr", "Correction de texte assistée par l’IA\navec", "Fichier journal : "}};
    for (const auto& c : cases) {
        set_language(c.language);
        const std::string text = about_text();
        const auto first = text.find("\n\n");
        const auto second = text.find("\n\n", first + 2);
        ASSERT_NE(second, std::string::npos) << text;
        EXPECT_EQ(text.substr(0, first), "Velno v1.0.0");
        EXPECT_EQ(text.substr(first + 2, std::string(c.second_starts).size()), c.second_starts);
        const auto third = text.find("\n\n", second + 2);
        ASSERT_NE(third, std::string::npos) << text;
        EXPECT_EQ(text.find("\n\n", third + 2), std::string::npos) << "four paragraphs";
        const std::string rights = text.substr(second + 2, third - second - 2);
        EXPECT_THAT(rights, HasSubstr("Velno")) << text;
        EXPECT_EQ(rights.find('\n'), std::string::npos) << "the rights line is one line";
        EXPECT_EQ(text.substr(third + 2), c.log_line_starts + log_file_path().string()) << "where to find the log";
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
