#pragma once
// Records the default microphone as 16 kHz mono 16-bit PCM into memory while a
// dictation runs, reports the loudness of every block as it arrives, and hands the
// recording back as a complete WAV file.
//
// Threads: start, stop and cancel come from dictation workers; the audio callback
// runs on PortAudio's thread and only copies the block and measures it; the
// watchdog ends a recording that runs past its limit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/wav.h"

namespace velno {

inline constexpr int MAX_DURATION_SECONDS = 120;

// What dictation needs of a recorder; tests give dictation a scripted one.
class AudioInput {
public:
    virtual ~AudioInput() = default;
    virtual bool is_recording() const = 0;
    // True when a recording started; false when one already runs or the device
    // would not open (logged).
    virtual bool start() = 0;
    // Ends the recording; the WAV file, or absent when none ran or nothing arrived.
    virtual std::optional<WavBytes> stop() = 0;
    // Ends the recording and drops what it captured.
    virtual void cancel() = 0;
};

class AudioRecorder : public AudioInput {
public:
    // Receives each block's level on the audio thread; must return at once.
    using LevelCallback = std::function<void(double level)>;
    // Told, on the watchdog's thread, that a recording reached its limit and was
    // ended. What it captured is kept for the next stop(), so nothing is lost.
    using LimitCallback = std::function<void()>;

    explicit AudioRecorder(LevelCallback on_level = {}, LimitCallback on_limit = {},
                           std::chrono::milliseconds max_duration = std::chrono::seconds(MAX_DURATION_SECONDS));
    ~AudioRecorder() override;  // cancels a recording that still runs

    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    bool is_recording() const override;
    // How long a recording may run before the recorder ends it itself.
    std::chrono::milliseconds max_duration() const;
    bool start() override;
    std::optional<WavBytes> stop() override;
    void cancel() override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace velno
