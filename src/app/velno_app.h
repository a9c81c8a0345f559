#pragma once
// The application controller: owns the AI client the hotkeys use, the global hotkey
// listeners, the tray icon and the locks that keep text actions from overlapping.
// One per process, created by run_app and handed to the main window.
//
// Threads: hotkey callbacks arrive on the keyboard-hook thread and only start worker
// threads; a worker captures the selection, waits for the provider and pastes or
// queues a popup; anything that touches a window goes through the dispatch function.
// start, stop, reload_provider and reload_hotkey belong to the UI thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/clipboard_manager.h"
#include "desktop/hotkeys/listener.h"

namespace velno {

class LocalModelServer;
class SettingsManager;
class SystemTray;
class UnifiedApiClient;
struct ActionSpec;

// Minimum gap between two hotkey activations; a closer press is keyboard ghosting.
inline constexpr double GHOST_KEY_DEBOUNCE_SECONDS = 0.2;
// Request time-out of a local-tier client, and how long a text action waits for it.
inline constexpr std::chrono::seconds LOCAL_PROVIDER_TIMEOUT{120};
// How long a text action waits for any other provider.
inline constexpr std::chrono::seconds CLOUD_WAIT_TIMEOUT{60};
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
    // The monotonic clock hotkey presses are timed with; empty means the steady clock.
    std::function<std::chrono::duration<double>()> clock;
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
    // Builds the client and the seven listeners; nothing listens before start.
    explicit VelnoApp(SettingsManager* settings = nullptr, WindowCallbacks callbacks = {}, Dispatch dispatch = {},
                      Options options = {});
    // Stops what start started and waits for running text actions to end.
    ~VelnoApp();
    VelnoApp(const VelnoApp&) = delete;
    VelnoApp& operator=(const VelnoApp&) = delete;

    // Shows the tray icon and starts every hotkey listener.
    void start();
    // Stops the listeners (Escape included), ends the waits of running text actions
    // (a replace action puts the selected text back over its placeholder, within
    // QUIT_WAIT), shuts the client down (which stops the local model server) and
    // removes the tray icon. A second call stops nothing new.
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
    std::string _resolve_system_prompt(std::string_view action_id) const;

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

    // --- text actions (keyboard-hook thread, then a worker thread) ---
    // Press callback of the five action listeners: returns at once.
    void _on_hotkey(const std::string& action_id);
    // The worker's body.
    void _handle_hotkey(const std::string& action_id);
    void _transform_text(const std::string& selected, const ActionSpec& action);
    void _popup_text(const std::string& selected, const ActionSpec& action);
    // UI thread only.
    void _show_result_popup(const std::string& text, const std::string& title);
    void _show_fact_check_popup(const std::string& reply, const std::string& selected);

    // Dictation listeners' callbacks.
    void _on_dictate_press();
    void _on_dictate_release();
    void _on_escape_pressed();

    // Blocks until no worker started by a hotkey runs any more (tests, destructor).
    void wait_for_workers() const;
    // The same, at most `limit`; false when a worker still runs.
    bool wait_for_workers(std::chrono::milliseconds limit) const;

private:
    struct Answer;
    struct PendingAnswer;
    class ProgressRelay;

    std::unique_ptr<HotkeyListener> build_listener(std::string_view id);
    // True when this press comes at least the debounce gap after the last one;
    // the press time is stored either way.
    bool accept_activation(std::string_view what);
    void start_worker(std::function<void()> body);
    // Sends `text` with the action's prompt and waits for the answer as long as the
    // current provider deserves.
    Answer request(const std::string& text, std::string_view action_id);
    // Ends every wait for an answer at once; from now on actions change nothing.
    void abandon_pending_answers();
    void record_history(const std::string& original, const std::string& result, std::string_view action_id);
    void on_ui_thread(std::function<void()> fn) const;

    std::unique_ptr<SettingsManager> owned_settings_;
    SettingsManager* settings_;
    WindowCallbacks callbacks_;
    Dispatch dispatch_;
    Options options_;
    ClipboardManager clipboard_;
    std::shared_ptr<ProgressRelay> progress_relay_;

    mutable std::mutex client_mutex_;
    std::shared_ptr<UnifiedApiClient> client_;

    std::map<std::string, std::unique_ptr<HotkeyListener>, std::less<>> listeners_;
    std::unique_ptr<SystemTray> tray_;
    std::atomic<bool> running_{false};

    // One text action at a time, taken without waiting.
    std::mutex busy_;
    // Set by stop(): actions waiting for an answer give up and new ones do nothing.
    std::atomic<bool> quitting_{false};
    std::mutex pending_mutex_;
    std::vector<std::shared_ptr<PendingAnswer>> pending_;
    std::mutex debounce_mutex_;
    std::optional<double> last_activation_;  // seconds on the steady clock; none before the first press

    mutable std::mutex workers_mutex_;
    mutable std::condition_variable workers_done_;
    int active_workers_ = 0;
};

}  // namespace velno
