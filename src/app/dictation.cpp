#include "app/dictation.h"

#include <future>

#include "ai/prompts.h"
#include "ai/unified_api_client.h"
#include "desktop/clipboard_manager.h"
#include "desktop/macos_aids.h"
#include "desktop/selection.h"
#include "platform/services.h"
#include "speech/cue_tones.h"
#include "speech/speech_tiers.h"
#include "speech/transcribe.h"
#include "support/control_characters.h"
#include "store/i18n.h"
#include "store/settings_manager.h"
#include "support/logger.h"
#include "support/unicode_text.h"
#include "ui/popups/dictate_indicator.h"
#include "ui/popups/window_changed_popup.h"

namespace velno {
namespace {

const Logger logger("velno.app");

// The pause after giving the target application the focus back on macOS.
constexpr Seconds REACTIVATE_PAUSE{0.05};

bool ends_in_white_space(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    return !text.empty() && (trimmed.empty() || trimmed.data() + trimmed.size() != text.data() + text.size());
}

}  // namespace

Dictation::Dictation(Context context) : context_(std::move(context)) {
    if (!context_.transcribe)
        context_.transcribe = [](const WavBytes& audio, const std::string& tier, const std::string& language) {
            return transcribe(audio, tier, language);
        };
    if (!context_.play_cue)
        context_.play_cue = [](Cue cue) { cue == Cue::Start ? play_start_beep() : play_stop_beep(); };
    IndicatorCalls& indicator = context_.indicator;
    if (!indicator.show) indicator.show = show_dictate_indicator;
    if (!indicator.update) indicator.update = update_dictate_indicator;
    if (!indicator.level) indicator.level = update_dictate_level;
    if (!indicator.hide) indicator.hide = hide_dictate_indicator;
    if (!indicator.notice) indicator.notice = show_dictate_notice;

    auto on_level = [this](double level) { _on_dictate_audio_level(level); };
    // The recorder stopped itself at its limit and kept what it heard: transcribe it
    // as if the key had been released, so that no speech is lost.
    auto on_limit = [this] { workers_.start([this] { _stop_dictation_and_transcribe(); }); };
    recorder_ = context_.make_recorder ? context_.make_recorder(on_level, on_limit)
                                       : std::make_unique<AudioRecorder>(on_level, on_limit);
}

Dictation::~Dictation() {
    stopping_ = true;
    _cancel_dictation();
    workers_.wait();
}

bool Dictation::stop(std::chrono::milliseconds limit) {
    stopping_ = true;
    _cancel_dictation();
    return workers_.wait_for(limit);
}

void Dictation::_on_dictate_press() {
    if (!context_.debounce.accept("dictate")) return;
    press_time_ = now();
    queue_key_event(&Dictation::handle_press);
}

void Dictation::_on_dictate_release() { queue_key_event(&Dictation::handle_release); }

void Dictation::queue_key_event(void (Dictation::*handler)(Transcription)) {
    std::lock_guard lock(key_events_mutex_);
    key_events_.push_back(handler);
    if (key_events_draining_) return;
    key_events_draining_ = true;
    workers_.start([this] { drain_key_events(); });
}

void Dictation::drain_key_events() {
    for (;;) {
        void (Dictation::*handler)(Transcription) = nullptr;
        {
            std::lock_guard lock(key_events_mutex_);
            if (key_events_.empty()) {
                key_events_draining_ = false;
                return;
            }
            handler = key_events_.front();
            key_events_.pop_front();
        }
        (this->*handler)(Transcription::Detached);
    }
}

void Dictation::stop_and_transcribe(Transcription transcription) {
    if (transcription == Transcription::Inline)
        _stop_dictation_and_transcribe();
    else
        workers_.start([this] { _stop_dictation_and_transcribe(); });
}

void Dictation::_on_escape_pressed() {
    if (!dictating_) return;
    workers_.start([this] { _cancel_dictation(); });
}

void Dictation::_on_dictate_audio_level(double level) {
    if (level >= VOICE_LEVEL) voice_detected_ = true;
    const double now = this->now();
    if (first_block_after_ < 0) first_block_after_ = now - press_time_;
    if (now - last_level_update_ < LEVEL_UPDATE_INTERVAL) return;
    last_level_update_ = now;
    on_ui_thread([show = context_.indicator.level, level] { show(level); });
}

void Dictation::handle_press(Transcription transcription) {
    bool ends_hands_free_recording = false;
    {
        std::lock_guard lock(state_mutex_);
        ends_hands_free_recording = toggle_active_.exchange(false);
    }
    if (ends_hands_free_recording) {
        stop_and_transcribe(transcription);
        return;
    }
    if (stopping_) return;
    if (busy_.exchange(true)) {
        logger.info("Dictate hotkey pressed while a dictation is already in progress, ignoring");
        return;
    }
    std::lock_guard lock(state_mutex_);
    session_ = std::make_shared<Session>();
    voice_detected_ = false;
    first_block_after_ = -1;
    key_down_ = true;
    dictating_ = true;
    if (is_macos()) session_->target = get_frontmost_app();
    on_ui_thread([show = context_.indicator.show, status = t("Listening..."), target = session_->target] {
        show(status);
        // Showing a window of ours made this program the active one.
        if (target) activate_app(target);
    });
    if (!recorder_->start()) {
        logger.error("Failed to start audio recording for dictation");
        const std::optional<RunningApp> target = session_->target;
        end_session_locked(session_);
        // Told where the dictation would have shown, long enough to be read. The main
        // window stays: nothing will be typed that it could take the focus from.
        on_ui_thread([notice = context_.indicator.notice, status = t("No microphone found"), target] {
            notice(status, NO_MICROPHONE_NOTICE);
            if (target) activate_app(target);
        });
        return;
    }
    // The main window makes way only for a dictation that records.
    if (context_.on_hide_window) on_ui_thread(context_.on_hide_window);
    logger.info("Dictation recording started");
    play(Cue::Start);
}

void Dictation::handle_release(Transcription transcription) {
    if (!key_down_.exchange(false)) return;
    const std::string mode = context_.settings.get_dictation_mode();
    bool transcribe_now = mode == "push_to_talk" || (mode != "toggle" && voice_detected_);
    if (!transcribe_now) {
        std::lock_guard lock(state_mutex_);
        // An Escape or the recording limit may have ended or stopped it meanwhile.
        if (!dictating_ || !session_ || session_->stopping) return;
        toggle_active_ = true;
        if (mode != "toggle") update_indicator(t("Listening... (press again to stop)"));
        return;
    }
    stop_and_transcribe(transcription);
}

void Dictation::_stop_dictation_and_transcribe() {
    std::shared_ptr<Session> session;
    std::optional<WavBytes> audio;
    {
        std::lock_guard lock(state_mutex_);
        session = session_;
        if (!session || session->ended || session->stopping.exchange(true)) return;
        audio = recorder_->stop();
    }
    // The text is meant for the window the user spoke into, the one focused as the
    // recording ends. Finding it takes a few questions to the display server, asked
    // while the transcription runs rather than before it.
    std::future<TargetWindow> window = std::async(
        std::launch::async, [terminals = context_.settings.get_terminal_windows()] {
            return focused_target_window(terminals);
        });
    play(Cue::Stop);
    if (first_block_after_ >= 0)
        logger.debug("Dictation: first audio block {:.0f} ms after the key press", first_block_after_ * 1000);
    if (session->cancelled || !audio) {
        if (!audio && !session->cancelled) logger.info("Dictation produced no audio, discarding");
        end_session(session);
        return;
    }

    update_indicator(t("Transcribing..."));
    std::optional<std::string> text;
    try {
        text = context_.transcribe(*audio, context_.settings.get_whisper_model_tier(),
                                   language_code(context_.settings.get_dictation_language()));
    } catch (...) {
        logger.exception("Dictation transcription failed");
    }
    if (text) {
        // Typed at the cursor, a control character in a transcript would be invisible
        // junk in the field or act on it.
        std::string typeable = typeable_text(*text);
        if (typeable != *text) logger.warning("The transcript held control characters; they were left out");
        if (is_blank(typeable) && !is_blank(*text))
            text.reset();
        else
            *text = std::move(typeable);
    }
    if (text && !session->cancelled && context_.settings.get_dictation_auto_fix_grammar())
        text = fix_grammar(*text);

    session->window = window.get();
    const bool cancelled = session->cancelled;
    end_session(session);
    if (!text) {
        logger.info("Dictation produced no text to paste");
        return;
    }
    if (!cancelled && !stopping_) paste(*text, *session);
}

std::string Dictation::fix_grammar(const std::string& transcript) {
    update_indicator(t("Fixing grammar..."));
    try {
        const std::optional<std::string> fixed = context_.client()->transform(transcript, PROOFREADER_SYSTEM_PROMPT);
        if (fixed && !is_blank(*fixed)) return with_white_space_of(transcript, *fixed);
    } catch (...) {
        logger.exception("Dictation grammar fix failed");
    }
    return transcript;
}

void Dictation::_cancel_dictation() {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(state_mutex_);
        session = session_;
        if (!dictating_ || !session || session->ended) return;
        logger.info("Dictation cancelled via Escape");
        session->cancelled = true;
        recorder_->cancel();
        end_session_locked(session);
    }
    play(Cue::Stop);
}

void Dictation::end_session(const std::shared_ptr<Session>& session) {
    std::lock_guard lock(state_mutex_);
    end_session_locked(session);
}

void Dictation::end_session_locked(const std::shared_ptr<Session>& session) {
    if (session != session_ || session->ended) return;
    session->ended = true;
    dictating_ = false;
    toggle_active_ = false;
    key_down_ = false;
    on_ui_thread(context_.indicator.hide);
    busy_ = false;
}

void Dictation::paste(const std::string& text, const Session& session) {
    if (session.target) {
        on_ui_thread([target = session.target] { activate_app(target); });
        platform_services()->clock->sleep(REACTIVATE_PAUSE);
    }
    if (!still_focused(session.window)) {
        logger.warning("The focus moved to another window during the dictation; nothing is typed there");
        on_ui_thread([settings = &context_.settings, text] {
            show_window_changed_popup(settings, text, std::nullopt, /*dictation=*/true);
        });
        return;
    }
    const auto show_instead = [this, text](NotTyped why) {
        on_ui_thread([settings = &context_.settings, text, why] {
            show_window_changed_popup(settings, text, std::nullopt, /*dictation=*/true, why);
        });
    };
    const bool terminal = is_terminal(session.window.kind);
    if (terminal && !safe_for_terminal(text, "")) {
        // The shell would run the first line at once, or act on the control character.
        logger.warning("The dictated text has line breaks or control characters a terminal would act on; it is "
                       "shown, not pasted");
        show_instead(NotTyped::TerminalCouldRunIt);
        return;
    }
    ClipboardManager& clipboard = context_.clipboard;
    const auto sequence = hold_clipboard_sequence();
    const std::string pasted = needs_leading_space_ ? " " + text : text;
    clipboard.save_snapshot();
    bool typed = true;
    try {
        const PasteOutcome outcome = paste_into(pasted, session.window);
        if (outcome == PasteOutcome::Failed) logger.error("Failed to paste dictated text (replace_text returned False)");
        if (outcome == PasteOutcome::NotTaken) {
            logger.warning("The {} did not take the dictated text; it is shown instead",
                           terminal ? "terminal" : "application");
            typed = false;
            show_instead(terminal ? NotTyped::TerminalDidNotTake : NotTyped::NotTaken);
        }
    } catch (...) {
        logger.exception("Failed to paste dictated text");
    }
    // What the next dictation continues is what reached the window.
    if (typed) needs_leading_space_ = !pasted.empty() && !ends_in_white_space(pasted);
    platform_services()->clock->sleep(Seconds(RESTORE_DELAY));
    clipboard.put_back_snapshot();
}

void Dictation::play(Cue cue) {
    try {
        context_.play_cue(cue);
    } catch (...) {
        logger.exception("Failed to play dictation beep");
    }
}

void Dictation::update_indicator(const std::string& status) {
    on_ui_thread([update = context_.indicator.update, status] { update(status); });
}

void Dictation::on_ui_thread(std::function<void()> fn) const {
    if (context_.dispatch)
        context_.dispatch(std::move(fn));
    else
        fn();
}

double Dictation::now() const {
    return (context_.clock ? context_.clock()
                           : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()))
        .count();
}

}  // namespace velno
