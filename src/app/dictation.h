#pragma once
// Dictation: hold (or tap) the dictation key, speak, and the words are typed at the
// cursor of whatever application has the focus. The recorder captures the
// microphone, the local speech engine transcribes, the current provider may fix the
// grammar with the Proofread prompt, and the text is pasted through the clipboard.
// Escape cancels at any point before the paste. The controller owns one and lends
// it the client of the moment, the ghosting guard and the clipboard wrapper.
//
// Threads: the key callbacks run on the keyboard-hook thread and only start workers;
// the level callback runs on the audio thread and returns at once; the indicator is
// built on the UI thread through dispatch.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/hotkey_debounce.h"
#include "desktop/target_window.h"
#include "platform/mac_system.h"
#include "speech/audio_recorder.h"
#include "support/worker_group.h"

namespace velno {

class ClipboardManager;
class SettingsManager;
class UnifiedApiClient;

// A block at least this loud (RMS of 16-bit samples) means the user is speaking.
inline constexpr double VOICE_LEVEL = 500.0;
// The indicator's wave gets at most one level every this many seconds.
inline constexpr double LEVEL_UPDATE_INTERVAL = 0.05;
// How long the indicator says so when the microphone would not open.
inline constexpr std::chrono::milliseconds NO_MICROPHONE_NOTICE{2000};

class Dictation {
public:
    using Dispatch = std::function<void(std::function<void()>)>;
    enum class Cue { Start, Stop };
    // The recorder, made once with the dictation's level and limit handlers.
    using RecorderFactory =
        std::function<std::unique_ptr<AudioInput>(AudioRecorder::LevelCallback, AudioRecorder::LimitCallback)>;
    // Audio, tier id and engine language code to text; absent when nothing was said.
    using Transcriber = std::function<std::optional<std::string>(const WavBytes& audio, const std::string& tier,
                                                                 const std::string& language)>;
    // What the indicator is told; each runs on the UI thread. `notice` shows a
    // message that takes itself away after the given time.
    struct IndicatorCalls {
        std::function<void(const std::string& status)> show, update;
        std::function<void(double rms)> level;
        std::function<void()> hide;
        std::function<void(const std::string& status, std::chrono::milliseconds shown_for)> notice;
    };
    struct Context {
        SettingsManager& settings;
        // The controller's client at the moment of asking.
        std::function<std::shared_ptr<UnifiedApiClient>()> client;
        HotkeyDebounce& debounce;
        ClipboardManager& clipboard;
        // Runs work on the UI thread; empty: on the calling thread.
        Dispatch dispatch;
        // Hides the main window when the tray can bring it back (UI thread).
        std::function<void()> on_hide_window;
        // Each left empty means the real one: the microphone, the local speech engine,
        // the cue tones, the dictation indicator window, the steady clock.
        RecorderFactory make_recorder;
        Transcriber transcribe;
        std::function<void(Cue)> play_cue;
        IndicatorCalls indicator;
        HotkeyDebounce::Clock clock;
    };

    explicit Dictation(Context context);
    // Cancels a dictation that runs and waits for the workers.
    ~Dictation();
    Dictation(const Dictation&) = delete;
    Dictation& operator=(const Dictation&) = delete;

    // Keyboard-hook callbacks: each returns at once.
    void _on_dictate_press();
    void _on_dictate_release();
    void _on_escape_pressed();
    // The recorder's level callback (audio thread).
    void _on_dictate_audio_level(double level);

    // The workers' bodies. Called directly, each runs to its end on the calling thread,
    // a stop-and-transcribe included.
    void _handle_dictate_press() { handle_press(Transcription::Inline); }
    void _handle_dictate_release() { handle_release(Transcription::Inline); }
    void _cancel_dictation();
    void _stop_dictation_and_transcribe();

    // True from an accepted press until the dictation ends.
    bool is_dictating() const { return dictating_; }
    // Cancels a running dictation and waits at most `limit` for the workers; from now
    // on nothing is pasted. False when a worker still runs.
    bool stop(std::chrono::milliseconds limit);
    // Blocks until no worker runs.
    void wait_for_workers() const { workers_.wait(); }
    // The microphone every dictation of this controller records with.
    const AudioInput& recorder() const { return *recorder_; }

private:
    // One dictation, from its press to its end. Its own flags, so that a late worker
    // of an ended dictation never acts on a newer one.
    struct Session {
        std::atomic<bool> cancelled{false};
        std::atomic<bool> stopping{false};  // stop-and-transcribe has begun
        bool ended = false;                 // under state_mutex_
        std::optional<RunningApp> target;   // macOS: the application dictated into
        // The window focused when the recording stopped; written and read by the
        // worker that transcribes and pastes.
        TargetWindow window;
    };

    // Where a press or release that ends a recording transcribes it: on the same thread,
    // or on a worker of its own so that the key events behind it are not held up.
    enum class Transcription { Inline, Detached };
    void handle_press(Transcription transcription);
    void handle_release(Transcription transcription);
    void stop_and_transcribe(Transcription transcription);
    // Press and release are handled one after the other in the order the keyboard
    // sent them: the release of a quick tap is never looked at before its press.
    void queue_key_event(void (Dictation::*handler)(Transcription));
    void drain_key_events();

    // Ends `session` if it is the running dictation and has not ended yet: the
    // indicator goes and the busy flag is released. The _locked form needs state_mutex_.
    void end_session(const std::shared_ptr<Session>& session);
    void end_session_locked(const std::shared_ptr<Session>& session);
    // The transcript with its grammar fixed, or as it was when the fix fails.
    std::string fix_grammar(const std::string& transcript);
    void paste(const std::string& text, const Session& session);
    void play(Cue cue);
    void on_ui_thread(std::function<void()> fn) const;
    void update_indicator(const std::string& status);
    double now() const;

    Context context_;
    std::unique_ptr<AudioInput> recorder_;

    // Held without an owner for a whole dictation: taken by the press worker and
    // released by whichever worker ends the dictation.
    std::atomic<bool> busy_{false};
    // Guards the session's start and end, toggle_active_ on a press, and every use of
    // the recorder, so that a release and an Escape that race end a dictation once.
    std::mutex state_mutex_;
    std::shared_ptr<Session> session_;
    std::atomic<bool> dictating_{false};
    std::atomic<bool> key_down_{false};
    std::atomic<bool> toggle_active_{false};
    std::atomic<bool> voice_detected_{false};
    std::atomic<double> last_level_update_{-1e9};
    // When the dictation key went down, and how long after it the recording's first
    // block came (negative until it has): the start of a sentence is lost when late.
    std::atomic<double> press_time_{0};
    std::atomic<double> first_block_after_{-1};
    std::atomic<bool> stopping_{false};
    std::mutex key_events_mutex_;
    std::deque<void (Dictation::*)(Transcription)> key_events_;
    bool key_events_draining_ = false;
    // Under the clipboard sequence: whether the next paste starts with a space.
    bool needs_leading_space_ = false;

    // Last: destroyed first, so it waits for the workers while the rest still exists.
    WorkerGroup workers_;
};

}  // namespace velno
