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

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/velno_app.h"
#include "platform/services.h"
#include "platform/simulated/simulated_keyboard.h"
#include "platform/simulated/simulated_platform.h"
#include "store/history.h"
#include "store/i18n.h"
#include "store/settings_manager.h"
#include "support/dispatch.h"
#include "support/fake_openai_server.h"
#include "support/simulated_text_field.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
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
        if (options.cloud_wait == CLOUD_WAIT_TIMEOUT) options.cloud_wait = std::chrono::seconds(5);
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

}  // namespace velno::testing
