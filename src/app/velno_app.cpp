#include "app/velno_app.h"

#include <array>

#include "ai/local_model_tiers.h"
#include "ai/unified_api_client.h"
#include "app/action_recovery.h"
#include "app/action_table.h"
#include "desktop/injected_keys.h"
#include "platform/services.h"
#include "speech/transcribe.h"
#include "speech/whisper_server.h"
#include "store/settings_manager.h"
#include "support/logger.h"
#include "ui/tray_icon.h"

namespace velno {
namespace {

const Logger logger("velno.app");

// The listeners a hotkey setting can rebuild, in the order an empty id rebuilds them.
constexpr std::array<std::string_view, 6> CONFIGURABLE_LISTENERS{"proofread", "concise",   "rephrase",
                                                                  "summarize", "fact_check", "dictate"};

bool is_configurable_listener(std::string_view id) {
    for (std::string_view known : CONFIGURABLE_LISTENERS)
        if (known == id) return true;
    return false;
}

void call(const VelnoApp::Callback& fn) {
    if (fn) fn();
}

}  // namespace

// Relays the local model server's status texts to the main window. Clients keep
// it alive through their progress callback, so a client that outlives the
// controller (a request still running) still has somewhere to report.
class VelnoApp::ProgressRelay {
public:
    explicit ProgressRelay(Dispatch dispatch) : dispatch_(std::move(dispatch)) {}

    void set_handler(ProgressHandler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    void operator()(const std::string& status) const {
        logger.info("Local model: {}", status);
        ProgressHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler && dispatch_) dispatch_([handler, status] { handler(status); });
    }

private:
    Dispatch dispatch_;
    mutable std::mutex mutex_;
    ProgressHandler handler_;
};

VelnoApp::VelnoApp(SettingsManager* settings, WindowCallbacks callbacks, Dispatch dispatch, Options options)
    : owned_settings_(settings ? nullptr : std::make_unique<SettingsManager>()),
      settings_(settings ? settings : owned_settings_.get()),
      callbacks_(std::move(callbacks)),
      dispatch_(std::move(dispatch)),
      options_(options),
      progress_relay_(std::make_shared<ProgressRelay>(dispatch_)),
      debounce_(options_.clock) {
    // Every key the actions and dictation press is in the recovery file while it may
    // be down.
    get_action_recovery().watch_keys();
    client_ = new_api_client();
    text_actions_ = std::make_unique<TextActions>(TextActions::Context{
        .settings = *settings_,
        .client = [this] { return api_client(); },
        .debounce = debounce_,
        .clipboard = clipboard_,
        .dispatch = dispatch_,
        .local_wait = options_.local_wait,
        .cloud_wait = options_.cloud_wait,
        .stuck_margin = options_.stuck_margin,
    });
    Dictation::Transcriber transcribe = options_.transcribe;
    if (!transcribe && options_.whisper_server)
        transcribe = [server = options_.whisper_server](const WavBytes& audio, const std::string& tier,
                                                        const std::string& language) {
            return transcribe_with(*server, audio, tier, language);
        };
    dictation_ = std::make_unique<Dictation>(Dictation::Context{
        .settings = *settings_,
        .client = [this] { return api_client(); },
        .debounce = debounce_,
        .clipboard = clipboard_,
        .dispatch = dispatch_,
        .on_hide_window = callbacks_.on_hide_window,
        .make_recorder = options_.make_recorder,
        .transcribe = std::move(transcribe),
        .play_cue = options_.play_cue,
        .indicator = {},
        .clock = options_.clock,
    });
    for (const ActionSpec& action : ACTIONS) listeners_.emplace(std::string(action.id), build_listener(action.id));
    listeners_.emplace("dictate", build_listener("dictate"));
    listeners_.emplace("dictate_cancel", build_listener("dictate_cancel"));
}

VelnoApp::~VelnoApp() {
    for (auto& [id, listener] : listeners_) listener->stop();
    text_actions_.reset();  // waits for running actions
    dictation_.reset();     // cancels a running dictation and waits for it
    if (tray_) tray_->quit();
}

std::unique_ptr<UnifiedApiClient> VelnoApp::new_api_client() const {
    const SettingsManager& s = *settings_;
    const std::string provider = s.get_provider();
    auto make = [&](std::string key, std::string base_url, std::string model,
                    std::chrono::seconds timeout = UNIFIED_CLIENT_DEFAULT_TIMEOUT) {
        return std::make_unique<UnifiedApiClient>(provider, std::move(key), std::move(base_url), std::move(model),
                                                  MAX_OUTPUT_TOKENS, timeout, options_.local_server);
    };
    if (provider == "ollama") return make("", s.get_ollama_base_url(), s.get_ollama_model());
    if (is_local_model_tier(provider)) {
        auto client = make("", OLLAMA_BASE_URL, DEFAULT_MODEL, LOCAL_PROVIDER_TIMEOUT);
        client->set_progress_callback([relay = progress_relay_](const std::string& status) { (*relay)(status); });
        return client;
    }
    if (provider == "openai") return make(s.get_openai_api_key(), OLLAMA_BASE_URL, s.get_openai_model());
    if (provider == "gemini") return make(s.get_gemini_api_key(), OLLAMA_BASE_URL, s.get_gemini_model());
    if (provider == "grok") return make(s.get_grok_api_key(), OLLAMA_BASE_URL, s.get_grok_model());
    return make(s.get_api_key(), OLLAMA_BASE_URL, s.get_model());
}

std::unique_ptr<HotkeyListener> VelnoApp::build_listener(std::string_view id) {
    if (id == "dictate")
        return std::make_unique<HotkeyListener>(
            settings_->get_hotkey_dictate(), [this] { dictation_->_on_dictate_press(); },
            [this] { dictation_->_on_dictate_release(); });
    if (id == "dictate_cancel")
        // Escape keeps working in the focused application; it only also cancels.
        return std::make_unique<HotkeyListener>(std::string(ESC_HOTKEY), [this] { dictation_->_on_escape_pressed(); }, nullptr,
                                                HotkeyUse::Shared);
    const ActionSpec* action = find_action(id);
    return std::make_unique<HotkeyListener>((settings_->*action->hotkey_getter)(),
                                            [this, action_id = std::string(id)] { text_actions_->_on_hotkey(action_id); });
}

void VelnoApp::start() {
    logger.info("Starting Velno application");
    tray_ = std::make_unique<SystemTray>("Velno", callbacks_.on_show_window, callbacks_.on_history,
                                         callbacks_.on_settings, callbacks_.on_quit, dispatch_);
    for (auto& [id, listener] : listeners_) listener->start();
    running_ = true;
    logger.info("Velno application started");
}

void VelnoApp::stop() {
    logger.info("Stopping Velno application");
    running_ = false;
    for (auto& [id, listener] : listeners_) listener->stop();
    if (!text_actions_->stop(QUIT_WAIT)) logger.warning("A text action was still running when the program stopped");
    const bool dictation_ended = dictation_->stop(QUIT_WAIT);
    api_client()->shutdown();
    // The speech server keeps a whole model in memory; it goes with us. A dictation
    // still running may be starting it: then it ends with this process instead, to
    // which it is tied.
    if (dictation_ended)
        (options_.whisper_server ? *options_.whisper_server : get_local_whisper_server()).stop();
    else
        logger.warning("A dictation was still running when the program stopped");
    // A keystroke that has not finished by now never will: the process ends next, and
    // a key it left down would stay down for every application.
    if (!injected_keys_may_be_down().empty()) {
        logger.warning("Letting go of the keys an unfinished keystroke held");
        let_go_of_injected_keys();
    }
    // What Velno left on the clipboard outlives it (a clipboard manager takes it over).
    platform_services()->clipboard->hand_over_to_manager();
    if (tray_) tray_->quit();
    logger.info("Velno application stopped");
}

void VelnoApp::reload_provider() {
    std::shared_ptr<UnifiedApiClient> previous;
    {
        std::shared_ptr<UnifiedApiClient> replacement = new_api_client();
        std::lock_guard lock(client_mutex_);
        previous = std::exchange(client_, std::move(replacement));
    }
    try {
        previous->shutdown();
    } catch (...) {
        logger.exception("Error shutting down previous API client");
    }
}

void VelnoApp::reload_hotkey(std::string_view id) {
    if (!id.empty() && !is_configurable_listener(id)) return;
    for (std::string_view each : CONFIGURABLE_LISTENERS) {
        if (!id.empty() && each != id) continue;
        if (auto found = listeners_.find(each); found != listeners_.end()) found->second->stop();
        auto replacement = build_listener(each);
        replacement->start();
        listeners_[std::string(each)] = std::move(replacement);
    }
}

void VelnoApp::set_local_model_progress_handler(ProgressHandler handler) {
    progress_relay_->set_handler(std::move(handler));
}

void VelnoApp::_on_local_model_progress(const std::string& status) const { (*progress_relay_)(status); }

void VelnoApp::show_window() const { call(callbacks_.on_show_window); }
void VelnoApp::show_settings() const { call(callbacks_.on_settings); }
void VelnoApp::show_about() const { call(callbacks_.on_about); }
void VelnoApp::quit() const { call(callbacks_.on_quit); }

bool VelnoApp::tray_available() const { return tray_ && tray_->is_visible(); }

std::shared_ptr<UnifiedApiClient> VelnoApp::api_client() const {
    std::lock_guard lock(client_mutex_);
    return client_;
}

const HotkeyListener* VelnoApp::listener(std::string_view id) const {
    const auto found = listeners_.find(id);
    return found == listeners_.end() ? nullptr : found->second.get();
}

}  // namespace velno
