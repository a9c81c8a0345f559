#pragma once
// The application controller with real parts around it, for the controller's tests
// and the text actions' tests: a chat-completions stand-in on 127.0.0.1 as the
// provider, the simulated keyboard feeding the real hotkey listeners, and a
// simulated desktop whose focused text box reacts to the copy, paste and Shift+Left
// keys the actions send, so each action is judged by what the user would see in
// the field, on the clipboard and in history.json.

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/velno_app.h"
#include "speech/wav.h"
#include "platform/services.h"
#include "platform/simulated/simulated_keyboard.h"
#include "platform/simulated/simulated_platform.h"
#include "store/history.h"
#include "store/i18n.h"
#include "store/settings_manager.h"
#include "support/dispatch.h"
#include "support/archive_builder.h"
#include "support/fake_openai_server.h"
#include "support/fake_release_server.h"
#include "support/simulated_text_field.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "ui/popups/action_notice.h"
#include "ui/popups/result_popup.h"
#include "ui/ui_root.h"

namespace velno::testing {

namespace lx {  // X keycodes of the simulated US keyboard
constexpr std::uint32_t CTRL_L = 37, ALT_L = 64, P = 33, C = 54, K = 45;
}

inline const std::string SENTENCE = "i has a apple";
inline const std::string USER_CLIPBOARD = "what the user copied earlier";
inline const std::string REWRITTEN = std::string(FakeOpenAiServer::REWRITE_PREFIX) + SENTENCE;

// Runs the UI thread's events (the dispatch drain among them) until `done`.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return wait_until(
        [&] {
            QApplication::processEvents();
            return done();
        },
        limit);
}

inline std::vector<json> history() { return get_history_manager().get_all(); }

// What the scripted speech engine hears by default.
inline const std::string SAID = "the words i said";

// The microphone as the test plays it: it records while started, hands back one
// second of audio, and the test speaks into it (level callbacks) or lets the time
// limit end the recording.
class ScriptedRecorder : public AudioInput {
public:
    ScriptedRecorder(AudioRecorder::LevelCallback on_level, AudioRecorder::LimitCallback on_limit)
        : on_level_(std::move(on_level)), on_limit_(std::move(on_limit)) {}

    bool is_recording() const override { return recording_; }
    bool start() override {
        ++starts;
        if (!opens || recording_) return false;
        kept_.reset();
        recording_ = true;
        return true;
    }
    std::optional<WavBytes> stop() override {
        ++stops;
        if (!recording_.exchange(false)) return std::exchange(kept_, std::nullopt);
        return audio;
    }
    void cancel() override {
        ++cancels;
        recording_ = false;
        kept_.reset();
    }

    void speak(double level) { on_level_(level); }
    // The recorder's limit: it stops, keeps the audio and says so.
    void reach_limit() {
        recording_ = false;
        kept_ = audio;
        on_limit_();
    }

    bool opens = true;
    std::optional<WavBytes> audio = make_wav(std::vector<std::int16_t>(SAMPLE_RATE, 1000));
    std::atomic<int> starts{0}, stops{0}, cancels{0};

private:
    AudioRecorder::LevelCallback on_level_;
    AudioRecorder::LimitCallback on_limit_;
    std::atomic<bool> recording_{false};
    std::optional<WavBytes> kept_;
};

// The speech engine: answers `text` (absent: nothing heard), optionally only once
// the test lets it go, and notes what it was asked.
class ScriptedEngine {
public:
    std::optional<std::string> operator()(const WavBytes& audio, const std::string& tier, const std::string& language) {
        std::unique_lock lock(mutex_);
        calls.push_back({audio.size(), tier, language});
        arrived_.notify_all();
        gate_.wait(lock, [&] { return open_; });
        if (fails) throw std::runtime_error("the engine broke");
        return text;
    }
    void hold() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        gate_.notify_all();
    }
    void wait_for_call(std::size_t n) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return calls.size() >= n; });
    }
    struct Call {
        std::size_t bytes;
        std::string tier, language;
    };
    std::vector<Call> calls;
    std::optional<std::string> text = SAID;
    bool fails = false;

private:
    std::mutex mutex_;
    std::condition_variable gate_, arrived_;
    bool open_ = true;
};

// Where a local tier downloads llama.cpp (the fake llama-server, as both builds of
// this system) and its model from: stand-ins on 127.0.0.1, pointed at through the
// environment while this lives.
struct LocalTierHosts {
    LocalTierHosts() {
        release.set_assets({{"llama-b9999-bin-ubuntu-vulkan-x64.tar.gz", LlamaArchive().bytes()},
                            {"llama-b9999-bin-ubuntu-x64.tar.gz", LlamaArchive().bytes()}});
    }
    FakeReleaseServer release;
    FakeModelHost models;
    ScopedEnv api{"VELNO_GITHUB_API_BASE", release.api_base()};
    ScopedEnv hf{"VELNO_HF_BASE", models.base()};
};

class ControllerFixture : public ::testing::Test {
protected:
    ControllerFixture() {
        platform_.set_clipboard(USER_CLIPBOARD);
        use_provider(fake_);
    }
    ~ControllerFixture() override {
        if (app_) app_->text_actions().wait_for_workers();
        app_.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<ResultPopup*>(w)) delete w;
        hide_action_notice();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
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
    // The controller, with the scripted microphone, speech engine and cue player
    // unless `options` brings others.
    VelnoApp& app(VelnoAppOptions options = {}) {
        if (options.cloud_wait == CLOUD_WAIT_TIMEOUT) options.cloud_wait = std::chrono::seconds(5);
        if (!options.make_recorder)
            options.make_recorder = [this](AudioRecorder::LevelCallback level, AudioRecorder::LimitCallback limit) {
                auto recorder = std::make_unique<ScriptedRecorder>(std::move(level), std::move(limit));
                mic_ = recorder.get();
                return recorder;
            };
        if (!options.transcribe)
            options.transcribe = [this](const WavBytes& audio, const std::string& tier, const std::string& language) {
                return engine_(audio, tier, language);
            };
        if (!options.play_cue)
            options.play_cue = [this](Dictation::Cue cue) {
                std::lock_guard lock(cues_mutex_);
                cues_.push_back(cue);
            };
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

    std::vector<Dictation::Cue> cues() {
        std::lock_guard lock(cues_mutex_);
        return cues_;
    }

    TempHome home_;
    ScriptedRecorder* mic_ = nullptr;  // the current controller's
    ScriptedEngine engine_;
    std::mutex cues_mutex_;
    std::vector<Dictation::Cue> cues_;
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

}  // namespace velno::testing
