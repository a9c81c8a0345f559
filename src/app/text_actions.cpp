#include "app/text_actions.h"

#include <condition_variable>

#include "ai/fact_check.h"
#include "ai/local_model_tiers.h"
#include "ai/unified_api_client.h"
#include "app/action_table.h"
#include "app/hotkey_debounce.h"
#include "desktop/clipboard_manager.h"
#include "desktop/selection.h"
#include "platform/services.h"
#include "store/history.h"
#include "store/i18n.h"
#include "store/settings_manager.h"
#include "support/logger.h"
#include "support/unicode_text.h"
#include "ui/popups/fact_check_popup.h"
#include "ui/popups/summary_popup.h"
#include "ui/popups/window_changed_popup.h"

namespace velno {
namespace {

const Logger logger("velno.app");

}  // namespace

// What one request came back with. The slots are filled on the client's pool
// thread; a late answer after the wait lands here and goes nowhere.
struct TextActions::Answer {
    bool timed_out = false;
    bool abandoned = false;  // the program is quitting
    std::optional<std::string> result{};
    std::optional<std::string> error{};

    // The providers hand a blank reply over as no result, so it fails like any
    // other: pasting it would delete the user's text, an empty popup says nothing.
    bool usable() const { return !timed_out && !abandoned && !error && result; }
};

// One request's meeting point between the pool thread that answers, the worker that
// waits, and stop(), which may end the wait early.
struct TextActions::PendingAnswer {
    std::mutex mutex;
    std::condition_variable done;
    bool arrived = false;
    Answer answer;
};

TextActions::TextActions(Context context) : context_(std::move(context)) {}

TextActions::~TextActions() = default;

void TextActions::_on_hotkey(const std::string& action_id) {
    if (!context_.debounce.accept(action_id)) return;
    workers_.start([this, action_id] { _handle_hotkey(action_id); });
}

void TextActions::_handle_hotkey(const std::string& action_id) {
    std::unique_lock busy(busy_, std::try_to_lock);
    if (!busy.owns_lock()) {
        logger.info("Hotkey pressed ({}) while an action is already in progress, ignoring", action_id);
        return;
    }
    try {
        const ActionSpec* action = find_action(action_id);
        if (!action) throw std::invalid_argument("Unknown action: " + action_id);
        // Noted before anything is sent: the keys go to the window the user pressed the hotkey in.
        target_ = focused_target_window(context_.settings.get_terminal_windows());
        struct Forget {
            TargetWindow& target;
            ~Forget() { target = {}; }
        } forget{target_};
        const std::string selected = get_selected_text(target_.kind);
        if (is_blank(selected)) {
            logger.info("Hotkey pressed ({}) but no text selected, ignoring", action_id);
            return;
        }
        if (stopping_) return;  // nothing is changed any more once the program stops
        if (action->mode == ActionMode::Popup)
            _popup_text(selected, *action);
        else
            _transform_text(selected, *action);
    } catch (...) {
        logger.exception(fmt::format("Error in hotkey handler ({})", action_id));
    }
}

TextActions::Answer TextActions::request(const std::string& text, std::string_view action_id,
                                         const std::function<void()>& interlude) {
    auto slot = std::make_shared<PendingAnswer>();
    {
        std::lock_guard lock(pending_mutex_);
        pending_.push_back(slot);
    }
    struct Forget {
        TextActions& actions;
        const std::shared_ptr<PendingAnswer>& slot;
        ~Forget() {
            std::lock_guard lock(actions.pending_mutex_);
            std::erase(actions.pending_, slot);
        }
    } forget{*this, slot};
    const std::string prompt = resolve_system_prompt(action_id, context_.settings);
    const std::shared_ptr<UnifiedApiClient> client = context_.client();
    client->set_callback([slot](const std::optional<std::string>& result, const std::optional<std::string>& error) {
        std::lock_guard lock(slot->mutex);
        slot->answer.result = result;
        slot->answer.error = error;
        slot->arrived = true;
        slot->done.notify_all();
    });
    client->transform_async(text, prompt);

    const auto deadline = std::chrono::steady_clock::now() + answer_wait(context_.settings.get_provider());
    const auto answered = [&] { return slot->arrived || stopping_; };
    std::unique_lock lock(slot->mutex);
    if (interlude && !slot->done.wait_for(lock, Seconds(RESTORE_DELAY), answered)) {
        lock.unlock();
        interlude();
        lock.lock();
    }
    if (!slot->done.wait_until(lock, deadline, answered)) return Answer{.timed_out = true};
    if (!slot->arrived) return Answer{.abandoned = true};
    return slot->answer;
}

std::chrono::duration<double> TextActions::answer_wait(std::string_view provider) const {
    return is_local_model_tier(provider) ? context_.local_wait : context_.cloud_wait;
}

bool TextActions::stop(std::chrono::milliseconds limit) {
    stopping_ = true;
    {
        std::lock_guard lock(pending_mutex_);
        for (const auto& slot : pending_) {
            // Under the slot's lock, so a worker between its check and its wait hears it.
            std::lock_guard slot_lock(slot->mutex);
            slot->done.notify_all();
        }
    }
    return workers_.wait_for(limit);
}

void TextActions::_transform_text(const std::string& selected, const ActionSpec& action) {
    logger.info("Running {} on {} characters", action.id, code_point_count(selected));
    ClipboardManager& clipboard = context_.clipboard;
    auto sequence = hold_clipboard_sequence();
    clipboard.save_snapshot();

    const std::string placeholder = t(std::string(action.placeholder));
    bool placeholder_shown = false;
    if (is_terminal(target_.kind)) {
        // Shift+Left means nothing to the program in a terminal, so a placeholder could
        // never be selected again: the result is pasted at the cursor instead.
        logger.info("The target is a terminal: no placeholder, the result goes to the cursor");
    } else {
        try {
            placeholder_shown = replace_text(placeholder);
        } catch (...) {
            logger.exception("Failed to show processing placeholder");
        }
    }

    // A slow answer: the user gets the clipboard back while it is awaited, and the
    // clipboard is free for a dictation meanwhile. The answer is pasted in a sequence
    // of its own.
    const Answer answer = request(selected, action.id, [&] {
        clipboard.put_back_snapshot();
        sequence.unlock();
    });
    if (!sequence.owns_lock()) {
        sequence.lock();
        clipboard.save_snapshot();
    }
    if (answer.abandoned)
        logger.info("Quitting: putting the selected text back");
    else if (answer.timed_out)
        logger.error("API call timed out");
    else if (answer.error)
        logger.error("API error: {}", *answer.error);
    else if (!answer.result)
        logger.error("API call returned no result");
    const bool success = answer.usable();
    put_back_result(selected, success ? answer.result : std::nullopt, placeholder, placeholder_shown);

    platform_services()->clock->sleep(Seconds(RESTORE_DELAY));
    clipboard.put_back_snapshot();
    sequence.unlock();

    if (success) record_history(selected, *answer.result, action.id);
}

void TextActions::put_back_result(const std::string& selected, const std::optional<std::string>& result,
                                  const std::string& placeholder, bool placeholder_shown) {
    const bool terminal = is_terminal(target_.kind);
    if (!still_focused(target_)) {
        logger.warning("The focus moved to another window while the action ran; nothing is typed there");
        // A terminal still shows its selection: only a result is worth a popup there.
        if (stopping_ || (terminal && !result)) return;
        std::optional<std::string> original;
        if (!terminal) original = selected;
        on_ui_thread([this, result, original] { _show_window_changed_popup(result, original); });
        return;
    }
    // In a terminal the selection was never replaced: a failed request leaves it alone.
    if (!result && terminal) return;
    try {
        if (placeholder_shown) select_backward(static_cast<int>(code_point_count(placeholder)));
        replace_text(result.value_or(selected), target_.kind);
    } catch (...) {
        logger.exception("Error replacing text");
    }
}

void TextActions::_popup_text(const std::string& selected, const ActionSpec& action) {
    logger.info("Running {} on {} characters", action.id, code_point_count(selected));
    const Answer answer = request(selected, action.id);
    if (answer.abandoned) return;
    if (answer.timed_out) {
        logger.error("API call timed out");
        return;
    }
    if (!answer.usable()) {
        logger.error("API error: {}", answer.error.value_or("no result"));
        return;
    }
    const std::string& reply = *answer.result;
    if (action.id == "fact_check") {
        on_ui_thread([this, reply, selected] { _show_fact_check_popup(reply, selected); });
    } else {
        on_ui_thread([this, reply, title = t(std::string(action.popup_title))] { _show_result_popup(reply, title); });
    }
    record_history(selected, reply, action.id);
}

void TextActions::_show_result_popup(const std::string& text, const std::string& title) {
    show_summary_popup(&context_.settings, text, title);
}

void TextActions::_show_fact_check_popup(const std::string& reply, const std::string& selected) {
    show_fact_check_popup(&context_.settings, parse_fact_check_response(reply), selected);
}

void TextActions::_show_window_changed_popup(const std::optional<std::string>& result,
                                             const std::optional<std::string>& original) {
    show_window_changed_popup(&context_.settings, result, original);
}

void TextActions::record_history(const std::string& original, const std::string& result, std::string_view action_id) {
    try {
        get_history_manager().add(original, result, context_.client()->provider_name(), std::string(action_id),
                                  context_.settings.get_history_retention_days());
    } catch (...) {
        logger.exception("Failed to record history");
    }
}

void TextActions::on_ui_thread(std::function<void()> fn) const {
    if (context_.dispatch)
        context_.dispatch(std::move(fn));
    else
        fn();
}

}  // namespace velno
