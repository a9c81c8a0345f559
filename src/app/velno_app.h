#pragma once
// The application controller: owns the AI client the hotkeys use, the global hotkey
// listeners, the tray icon, the ghosting guard and the text actions (and, beside
// them, dictation). One per process, created by run_app and handed to the main
// window.
//
// Threads: hotkey callbacks arrive on the keyboard-hook thread and only start worker
// threads (text_actions.h); anything that touches a window goes through the dispatch
// function. start, stop, reload_provider and reload_hotkey belong to the UI thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/dictation.h"
#include "app/hotkey_debounce.h"
#include "app/text_actions.h"
#include "desktop/clipboard_manager.h"
#include "desktop/hotkeys/listener.h"

namespace velno {

class LocalModelServer;
class LocalWhisperServer;
class SettingsManager;
class SystemTray;
class UnifiedApiClient;

// The dictation cancel listener's hotkey.
inline constexpr std::string_view ESC_HOTKEY = "<esc>";
// How long stop() lets a running text action finish: one that stands at its
// placeholder puts the user's text back first.
inline constexpr std::chrono::seconds QUIT_WAIT{5};

// Settings of the controller the program never changes but tests do.
struct VelnoAppOptions {
    // The server the local tiers use; null means the process-wide one.
    LocalModelServer* local_server = nullptr;
    // How long a text action waits for its answer.
    std::chrono::duration<double> local_wait = LOCAL_PROVIDER_TIMEOUT;
    std::chrono::duration<double> cloud_wait = CLOUD_WAIT_TIMEOUT;
    // How much longer a replace action may run before it counts as stuck.
    std::chrono::duration<double> stuck_margin = STUCK_ACTION_MARGIN;
    // The monotonic clock hotkey presses and audio levels are timed with; empty means
    // the steady clock.
    HotkeyDebounce::Clock clock;
    // The speech server dictation uses; null means the process-wide one.
    LocalWhisperServer* whisper_server = nullptr;
    // Dictation's microphone, speech engine and cue tones; empty means the real ones.
    Dictation::RecorderFactory make_recorder;
    Dictation::Transcriber transcribe;
    std::function<void(Dictation::Cue)> play_cue;
};

class VelnoApp {
public:
    using Callback = std::function<void()>;
    using Dispatch = std::function<void(std::function<void()>)>;
    using ProgressHandler = std::function<void(const std::string& status)>;

    // What the controller and the tray call to reach the windows; run on the UI
    // thread. A missing one does nothing.
    struct WindowCallbacks {
        Callback on_show_window, on_hide_window, on_history, on_settings, on_about, on_quit;
    };

    using Options = VelnoAppOptions;

    // `settings` null: the controller makes and owns a store of its own. Without a
    // dispatch function, work meant for the UI thread runs on the calling thread.
    // Builds the client, the text actions and the seven listeners; nothing listens
    // before start.
    explicit VelnoApp(SettingsManager* settings = nullptr, WindowCallbacks callbacks = {}, Dispatch dispatch = {},
                      Options options = {});
    // Stops what start started and waits for running actions to end.
    ~VelnoApp();
    VelnoApp(const VelnoApp&) = delete;
    VelnoApp& operator=(const VelnoApp&) = delete;

    // Shows the tray icon and starts every hotkey listener.
    void start();
    // Stops the listeners (Escape included), ends the waits of running text actions
    // (a replace action puts the selected text back over its placeholder, within
    // QUIT_WAIT), cancels a running dictation, shuts the client down (which stops the
    // local model server), stops the speech server and removes the tray icon. A
    // second call stops nothing new.
    void stop();

    // Installs a client built from the current settings, then shuts the old one
    // down; a request still running on the old one reaches its action as usual.
    void reload_provider();
    // A client built from the current settings exactly like the controller's own,
    // for the Playground; the controller keeps no reference to it.
    std::unique_ptr<UnifiedApiClient> new_api_client() const;
    // Rebuilds and starts the listener `id` (proofread, concise, rephrase, summarize,
    // fact_check or dictate) from the current settings; an empty id rebuilds those
    // six. Any other id, dictate_cancel included, is ignored.
    void reload_hotkey(std::string_view id = {});
    // Where local-model status texts go (through dispatch); null clears it.
    void set_local_model_progress_handler(ProgressHandler handler);
    // The progress callback of local-tier clients: logs the text and hands it to
    // the handler on the UI thread. Any thread.
    void _on_local_model_progress(const std::string& status) const;

    // The system prompt of an action, built now (Rephrase follows the current tone).
    // Throws std::invalid_argument("Unknown action: <id>") for any other id.
    std::string _resolve_system_prompt(std::string_view action_id) const {
        return resolve_system_prompt(action_id, *settings_);
    }

    void show_window() const;
    void show_settings() const;
    void show_about() const;
    void quit() const;

    bool is_running() const { return running_; }
    // True while a tray exists and shows its icon.
    bool tray_available() const;
    SettingsManager& settings_manager() const { return *settings_; }
    // The client current at this moment; callers keep their copy for one request.
    std::shared_ptr<UnifiedApiClient> api_client() const;
    // The listener with this id, or null.
    const HotkeyListener* listener(std::string_view id) const;
    SystemTray* tray() const { return tray_.get(); }

    // The five text actions and dictation, for the tests that drive them directly.
    TextActions& text_actions() { return *text_actions_; }
    Dictation& dictation() { return *dictation_; }

private:
    class ProgressRelay;

    std::unique_ptr<HotkeyListener> build_listener(std::string_view id);

    std::unique_ptr<SettingsManager> owned_settings_;
    SettingsManager* settings_;
    WindowCallbacks callbacks_;
    Dispatch dispatch_;
    Options options_;
    ClipboardManager clipboard_;
    std::shared_ptr<ProgressRelay> progress_relay_;

    mutable std::mutex client_mutex_;
    std::shared_ptr<UnifiedApiClient> client_;

    HotkeyDebounce debounce_;
    std::unique_ptr<TextActions> text_actions_;
    std::unique_ptr<Dictation> dictation_;
    std::map<std::string, std::unique_ptr<HotkeyListener>, std::less<>> listeners_;
    std::unique_ptr<SystemTray> tray_;
    std::atomic<bool> running_{false};
};

}  // namespace velno
