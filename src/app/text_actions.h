#pragma once
// The five text actions: what happens between a hotkey press and a changed text or a
// popup. The shared entry (ghosting guard, worker thread, busy lock, capture), the
// replace mode with its placeholder, and the popup mode. The controller owns one and
// lends it the client of the moment, the clipboard wrapper and the dispatch function.
//
// Threads: `_on_hotkey` runs on the keyboard-hook thread and only starts a worker;
// the worker does the rest; popups are built on the UI thread through dispatch.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider_reply.h"
#include "app/action_table.h"
#include "desktop/target_window.h"
#include "support/worker_group.h"

namespace velno {

class ClipboardManager;
class HotkeyDebounce;
class SettingsManager;
class UnifiedApiClient;
enum class NotTyped;

// Request time-out of a local-tier client, and how long a text action waits for it.
inline constexpr std::chrono::seconds LOCAL_PROVIDER_TIMEOUT{120};
// How long a text action waits for any other provider.
inline constexpr std::chrono::seconds CLOUD_WAIT_TIMEOUT{60};
// How much longer than its wait for the answer a replace action may run before it
// counts as stuck: every other step ends within seconds.
inline constexpr std::chrono::seconds STUCK_ACTION_MARGIN{30};

class TextActions {
public:
    using Dispatch = std::function<void(std::function<void()>)>;

    struct Context {
        SettingsManager& settings;
        // The controller's client at the moment of asking.
        std::function<std::shared_ptr<UnifiedApiClient>()> client;
        HotkeyDebounce& debounce;
        ClipboardManager& clipboard;
        // Runs work on the UI thread; empty: on the calling thread.
        Dispatch dispatch;
        // How long an action waits for its answer.
        std::chrono::duration<double> local_wait = LOCAL_PROVIDER_TIMEOUT;
        std::chrono::duration<double> cloud_wait = CLOUD_WAIT_TIMEOUT;
        std::chrono::duration<double> stuck_margin = STUCK_ACTION_MARGIN;
    };

    explicit TextActions(Context context);
    // Waits for running actions: they use what the context lends.
    ~TextActions();
    TextActions(const TextActions&) = delete;
    TextActions& operator=(const TextActions&) = delete;

    // Press callback of the five action listeners: returns at once.
    void _on_hotkey(const std::string& action_id);
    // The worker's body: busy lock, capture, then the action's mode.
    void _handle_hotkey(const std::string& action_id);
    // Replace mode: placeholder, request, the answer (or the selected text) in its place.
    void _transform_text(const std::string& selected, const ActionSpec& action);
    // Popup mode: request, then a popup with the answer.
    void _popup_text(const std::string& selected, const ActionSpec& action);
    // UI thread only. `cut_off`: the answer stopped at the output limit, and the
    // popup marks it.
    void _show_result_popup(const std::string& text, const std::string& title, bool cut_off = false);
    void _show_fact_check_popup(const std::string& reply, const std::string& selected, bool cut_off = false);
    // Instead of typing, when the focus moved to another window during the wait, the
    // placeholder could not be selected again, or the terminal could run the result
    // or did not take it (`why`).
    void _show_window_changed_popup(const std::optional<std::string>& result,
                                    const std::optional<std::string>& original, NotTyped why);

    // Ends every wait for an answer at once (a replace action then puts the selected
    // text back) and waits at most `limit` for the running actions; from now on an
    // action changes nothing. False when one still runs.
    bool stop(std::chrono::milliseconds limit);
    // Blocks until no action runs any more.
    void wait_for_workers() const { workers_.wait(); }
    // How long an action waits for its answer while `provider` is the chosen one: a
    // local tier may first have to download and start its server.
    std::chrono::duration<double> answer_wait(std::string_view provider) const;

private:
    struct Answer;
    struct PendingAnswer;
    struct Watch;

    // Watches a replace action from beside it: one still running past its limit is
    // stuck in a step that should have ended. Its texts are then shown in a window, so
    // the selected text is not only in the hands of an action that may never go on,
    // and the action changes nothing more in the field should it go on after all.
    std::shared_ptr<Watch> watch(const std::string& selected, std::string_view action_id);

    // Sends `text` with the action's prompt and waits for the answer as long as the
    // current provider deserves. When no answer has come within RESTORE_DELAY,
    // `interlude` runs once (on this thread) before the wait goes on.
    Answer request(const std::string& text, std::string_view action_id, const std::function<void()>& interlude = {});
    // The final paste of a replace action, into the window the action began in; when
    // that window lost the focus meanwhile nothing is typed and the popup shows the texts,
    // and so it does for a result a terminal could run. False when a terminal did not
    // take the paste: the result was not delivered and the popup shows it.
    bool put_back_result(const std::string& selected, const std::optional<std::string>& result,
                         const std::string& placeholder, bool placeholder_shown);
    // After keys were injected: a keyboard hook that did not hear them is replaced.
    void make_sure_the_hook_heard(std::uint64_t heard_before);
    // Selects the pasted placeholder again and checks that the selection is it.
    bool placeholder_selected_again(const std::string& placeholder);
    void record_history(const std::string& original, const std::string& result, std::string_view action_id);
    // Tells the user, in a notice over the application they work in, why a request
    // failed when it is something they can act on (a model the provider does not
    // offer, an answer too long for its limit). `replaced`: a replace action, whose
    // text was put back.
    void notify(const ProviderReply& reply, bool replaced);
    void on_ui_thread(std::function<void()> fn) const;

    Context context_;
    // One text action at a time, taken without waiting.
    std::mutex busy_;
    // The window the running action began in; under busy_ (unknown when an action's
    // mode is run directly).
    TargetWindow target_;
    // The watch of the running replace action; under busy_.
    std::shared_ptr<Watch> watch_;
    std::atomic<bool> stopping_{false};
    std::mutex pending_mutex_;
    std::vector<std::shared_ptr<PendingAnswer>> pending_;
    std::vector<std::shared_ptr<Watch>> watches_;  // under pending_mutex_
    // Last: destroyed first, so it waits for the workers while the rest still exists.
    WorkerGroup workers_;
};

}  // namespace velno
