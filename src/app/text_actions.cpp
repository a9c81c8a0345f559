#include "app/text_actions.h"

#include <condition_variable>

#include "ai/fact_check.h"
#include "ai/local_model_tiers.h"
#include "ai/unified_api_client.h"
#include "app/action_recovery.h"
#include "app/action_table.h"
#include "app/hotkey_debounce.h"
#include "desktop/clipboard_manager.h"
#include "desktop/hotkeys/shared_listener.h"
#include "desktop/selection.h"
#include "platform/services.h"
#include "store/history.h"
#include "store/i18n.h"
#include "store/settings_manager.h"
#include "support/logger.h"
#include "support/unicode_text.h"
#include "ui/popups/action_notice.h"
#include "ui/popups/fact_check_popup.h"
#include "ui/popups/summary_popup.h"
#include "ui/popups/window_changed_popup.h"

namespace velno {
namespace {

const Logger logger("velno.app");

// How long the keyboard hook may take to deliver the keys an action injected before
// it counts as deaf: far more than it ever takes, even under load.
constexpr std::chrono::seconds HOOK_DELIVERY_LIMIT{5};

}  // namespace

// What one request came back with. The slots are filled on the client's pool
// thread; a late answer after the wait lands here and goes nowhere.
struct TextActions::Answer {
    bool timed_out = false;
    bool abandoned = false;  // the program is quitting
    ProviderReply reply{};
    std::optional<std::string> error{};

    // A blank reply fails like any other: pasting it would delete the user's text,
    // an empty popup says nothing. So does one cut off at the output limit: pasted,
    // it would replace the whole selection with its beginning.
    bool usable() const { return !timed_out && !abandoned && !error && reply.usable(); }
    // The beginning of an answer cut off at the output limit, for a popup to show
    // with its mark.
    bool shows_cut_off() const { return !timed_out && !abandoned && !error && reply.cut_off && reply.text; }
};

namespace {

// What the user is told when a request failed for a reason they can act on; absent
// for the failures only the log tells of. Translated on the worker, as titles are.
std::optional<std::string> failure_notice(const ProviderReply& reply, bool replaced) {
    if (reply.failure == ProviderReply::Failure::ModelUnavailable)
        return t_with("The provider does not offer the model {model}. Choose another on the Models page.", "model",
                      reply.model);
    if (reply.failure == ProviderReply::Failure::ParameterRefused)
        return t_with("The provider refused a setting Velno sends to the model {model}. Choose another model on the "
                      "Models page.",
                      "model", reply.model);
    if (reply.cut_off)
        return replaced ? t("The answer was too long for the provider's limit, so your text was left as it was.")
                        : t("The answer was too long for the provider's limit, so there is nothing to show.");
    return std::nullopt;
}

}  // namespace

// One request's meeting point between the pool thread that answers, the worker that
// waits, and stop(), which may end the wait early.
struct TextActions::PendingAnswer {
    std::mutex mutex;
    std::condition_variable done;
    bool arrived = false;
    Answer answer;
};

// A running replace action as its watch sees it.
struct TextActions::Watch {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    bool overdue = false;  // the watch gave up on it: it types nothing more
    const char* step = "pasting the placeholder";
    std::optional<std::string> result;

    void at(const char* now) {
        std::lock_guard lock(mutex);
        step = now;
    }
    // False once the watch has shown the texts: the action must not type any more.
    bool may_type() {
        std::lock_guard lock(mutex);
        return !overdue;
    }
    void finish() {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        changed.notify_all();
    }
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
        const auto heard_before = SharedListener::instance().key_events_seen();
        const std::uint64_t pressed_before = injected_key_presses();
        const std::string selected = get_selected_text(target_.kind);
        if (heard_before && injected_key_presses() > pressed_before) make_sure_the_hook_heard(*heard_before);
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

void TextActions::make_sure_the_hook_heard(std::uint64_t heard_before) {
    // The hook hears the keys the copy injected as it hears the user's: if it heard
    // none of them, every hotkey is dead from now on unless it is replaced. Checked
    // beside the action, which has no reason to wait for it.
    workers_.start([heard_before] {
        SharedListener::instance().expect_key_events_after(
            heard_before, std::chrono::duration_cast<std::chrono::milliseconds>(HOOK_DELIVERY_LIMIT));
    });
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
    const auto limit = answer_wait(context_.settings.get_provider());
    // The answer comes whole, so nothing arrives until the provider has written all of
    // it: the request may wait for it as long as the action does.
    const RequestLimits limits{.read_timeout = std::chrono::ceil<std::chrono::milliseconds>(limit)};
    client->ask_async(text, prompt, limits, [slot](const ProviderReply& reply, const std::optional<std::string>& error) {
        std::lock_guard lock(slot->mutex);
        slot->answer.reply = reply;
        slot->answer.error = error;
        slot->arrived = true;
        slot->done.notify_all();
    });

    const auto deadline = std::chrono::steady_clock::now() + limit;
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

std::shared_ptr<TextActions::Watch> TextActions::watch(const std::string& selected, std::string_view action_id) {
    auto watch = std::make_shared<Watch>();
    {
        std::lock_guard lock(pending_mutex_);
        watches_.push_back(watch);
    }
    const auto limit = answer_wait(context_.settings.get_provider()) + context_.stuck_margin;
    workers_.start([this, watch, selected, limit, id = std::string(action_id)] {
        std::unique_lock lock(watch->mutex);
        const bool ended = watch->changed.wait_for(lock, limit, [&] { return watch->finished || stopping_; });
        if (!ended) {
            watch->overdue = true;
            const std::optional<std::string> result = watch->result;
            logger.error("The {} action is stuck {} after {:.0f} s; the texts are shown in a window instead", id,
                         watch->step, std::chrono::duration<double>(limit).count());
            lock.unlock();
            on_ui_thread(
                [this, result, selected] { _show_window_changed_popup(result, selected, NotTyped::Stuck); });
        } else {
            lock.unlock();
        }
        std::lock_guard forget(pending_mutex_);
        std::erase(watches_, watch);
    });
    return watch;
}

bool TextActions::stop(std::chrono::milliseconds limit) {
    stopping_ = true;
    {
        std::lock_guard lock(pending_mutex_);
        for (const auto& watch : watches_) {
            std::lock_guard watch_lock(watch->mutex);
            watch->changed.notify_all();
        }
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
    bool placeholder_read = false;
    watch_ = watch(selected, action.id);
    struct Finish {
        std::shared_ptr<Watch>& watch;
        ~Finish() {
            watch->finish();
            watch.reset();
        }
    } finish{watch_};
    // From the placeholder's paste until the action ends, the selected text exists
    // only in this process: the recovery file keeps it in case the process dies.
    ActionRecovery::Stake at_stake;
    if (is_terminal(target_.kind)) {
        // Shift+Left means nothing to the program in a terminal, so a placeholder could
        // never be selected again: the result is pasted at the cursor instead.
        logger.info("The target is a terminal: no placeholder, the result goes to the cursor");
    } else {
        at_stake = get_action_recovery().keep(selected, action.id, context_.client()->provider_name());
        try {
            const PasteOutcome shown = paste_into(placeholder, target_);
            placeholder_shown = shown != PasteOutcome::Failed;
            placeholder_read = shown == PasteOutcome::Taken;
        } catch (...) {
            logger.exception("Failed to show processing placeholder");
        }
    }

    watch_->at("waiting for the answer");
    // A slow answer: the user gets the clipboard back while it is awaited, and the
    // clipboard is free for a dictation meanwhile. The answer is pasted in a sequence
    // of its own. A placeholder the field has not read yet keeps the clipboard: it
    // would paste whatever it holds when it gets to it.
    const Answer answer = request(selected, action.id, [&] {
        if (placeholder_shown && !placeholder_read) return;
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
    else if (answer.reply.cut_off)
        logger.error("API error: {}", "the answer stopped at the output limit, so the selected text is kept");
    else if (!answer.reply.usable())
        logger.error("API call returned no result");
    std::optional<std::string> answer_text;
    if (answer.usable()) {
        answer_text = without_placeholders(*answer.reply.text);
        if (is_blank(*answer_text)) {
            logger.error("API error: {}", "the answer was only the placeholder, so the selected text is kept");
            answer_text.reset();
        }
    }
    const bool success = answer_text.has_value();
    // The providers trim what they are sent and what they answer: the selection's own
    // line breaks and indentation at its edges go back around the answer.
    std::optional<std::string> replacement;
    if (success) replacement = with_white_space_of(selected, *answer_text);
    {
        std::lock_guard lock(watch_->mutex);
        watch_->result = replacement;
        watch_->step = "putting the text back in place";
    }
    const bool delivered = put_back_result(selected, replacement, placeholder, placeholder_shown);

    watch_->at("giving the clipboard back");
    platform_services()->clock->sleep(Seconds(RESTORE_DELAY));
    clipboard.put_back_snapshot();
    sequence.unlock();

    if (success && delivered) record_history(selected, std::string(trim_white_space(*answer_text)), action.id);
    if (!answer.usable() && !answer.timed_out && !answer.abandoned && !answer.error) notify(answer.reply, true);
}

void TextActions::notify(const ProviderReply& reply, bool replaced) {
    if (stopping_) return;
    if (const auto text = failure_notice(reply, replaced)) {
        logger.info("Notice shown: {}", *text);
        on_ui_thread([text = *text] { show_action_notice(text); });
    }
}

bool TextActions::put_back_result(const std::string& selected, const std::optional<std::string>& result,
                                  const std::string& placeholder, bool placeholder_shown) {
    const bool terminal = is_terminal(target_.kind);
    if (!still_focused(target_)) {
        logger.warning("The focus moved to another window while the action ran; nothing is typed there");
        // A terminal still shows its selection: only a result is worth a popup there.
        if (stopping_ || (terminal && !result)) return true;
        std::optional<std::string> original;
        if (!terminal) original = selected;
        on_ui_thread([this, result, original] { _show_window_changed_popup(result, original, NotTyped::FocusMoved); });
        return true;
    }
    // In a terminal the selection was never replaced: a failed request leaves it alone.
    if (!result && terminal) return true;
    if (terminal && !safe_for_terminal(*result, selected)) {
        // The shell would run the first line at once, or act on the control character.
        logger.warning("The result has line breaks or control characters a terminal would act on; it is shown, "
                       "not pasted");
        if (!stopping_)
            on_ui_thread([this, result] {
                _show_window_changed_popup(result, std::nullopt, NotTyped::TerminalCouldRunIt);
            });
        return true;
    }
    try {
        // A watch that gave up on this action has shown both texts already; it may do
        // so while a step below still hangs, so the paste asks once more.
        const auto wanted = [watch = watch_] { return !watch || watch->may_type(); };
        if (!wanted()) return false;
        if (placeholder_shown && !placeholder_selected_again(placeholder)) {
            logger.warning("The placeholder could not be selected again; the texts are shown in a window instead");
            if (!stopping_)
                on_ui_thread([this, result, selected] {
                    _show_window_changed_popup(result, selected, NotTyped::PlaceholderLost);
                });
            return true;
        }
        const PasteOutcome outcome = paste_into(result.value_or(selected), target_, wanted);
        if (!wanted()) return false;
        if (outcome == PasteOutcome::Taken) return true;
        // Nothing reached the window: the texts are shown, so neither is lost (the
        // placeholder may still stand in place of the original).
        logger.warning("The {} did not take the {}; it is shown instead", terminal ? "terminal" : "application",
                       result ? "result" : "original text");
        if (!stopping_) {
            std::optional<std::string> original;
            if (!terminal) original = selected;
            on_ui_thread([this, result, original, terminal] {
                _show_window_changed_popup(result, original,
                                           terminal ? NotTyped::TerminalDidNotTake : NotTyped::NotTaken);
            });
        }
        return false;
    } catch (...) {
        logger.exception("Error replacing text");
    }
    return true;
}

bool TextActions::placeholder_selected_again(const std::string& placeholder) {
    if (!select_backward(static_cast<int>(code_point_count(placeholder)))) return false;
    // Pasting over anything but the placeholder would destroy the user's text: the
    // field may have moved the caret, or taken a key of the selection otherwise.
    const std::string copied = copy_selection();
    return trim_white_space(copied) == trim_white_space(placeholder);
}

void TextActions::_popup_text(const std::string& selected, const ActionSpec& action) {
    logger.info("Running {} on {} characters", action.id, code_point_count(selected));
    const Answer answer = request(selected, action.id);
    if (answer.abandoned) return;
    if (answer.timed_out) {
        logger.error("API call timed out");
        return;
    }
    const bool cut_off = answer.shows_cut_off();
    if (!answer.usable() && !cut_off) {
        logger.error("API error: {}", answer.error.value_or(answer.reply.cut_off ? "the answer stopped at the output "
                                                                                   "limit before any text"
                                                                                 : "no result"));
        if (!answer.error) notify(answer.reply, false);
        return;
    }
    const std::string& reply = *answer.reply.text;
    if (action.id == "fact_check") {
        on_ui_thread([this, reply, selected, cut_off] { _show_fact_check_popup(reply, selected, cut_off); });
    } else {
        on_ui_thread([this, reply, title = t(std::string(action.popup_title)), cut_off] {
            _show_result_popup(reply, title, cut_off);
        });
    }
    // Only whole answers are kept: the history has no room for a mark.
    if (!cut_off) record_history(selected, reply, action.id);
}

void TextActions::_show_result_popup(const std::string& text, const std::string& title, bool cut_off) {
    show_summary_popup(&context_.settings, text, title, cut_off);
}

void TextActions::_show_fact_check_popup(const std::string& reply, const std::string& selected, bool cut_off) {
    show_fact_check_popup(&context_.settings, parse_fact_check_response(reply), selected, cut_off);
}

void TextActions::_show_window_changed_popup(const std::optional<std::string>& result,
                                             const std::optional<std::string>& original, NotTyped why) {
    show_window_changed_popup(&context_.settings, result, original, /*dictation=*/false, why);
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
