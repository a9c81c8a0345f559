#include "speech/audio_recorder.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "speech/portaudio_session.h"
#include "support/logger.h"

#ifdef _WIN32
#include "speech/time_limited_open.h"
#endif

namespace velno {
namespace {

const Logger logger("velno.audio");

// Room for this much audio is made when a recording starts, so the audio thread
// rarely has to grow the buffer.
constexpr std::size_t RESERVED_SAMPLES = std::size_t(SAMPLE_RATE) * 30;

// What one stream records. Each recording has its own, so a stream that is still
// being closed (or one that opened too late) can never add to another recording.
struct Capture {
    explicit Capture(AudioRecorder::LevelCallback level_callback) : on_level(std::move(level_callback)) {
        samples.reserve(RESERVED_SAMPLES);
    }

    const AudioRecorder::LevelCallback on_level;
    // Held to add and report a block, or to take them all: what was taken was reported.
    std::mutex mutex;
    std::vector<std::int16_t> samples;
    bool taken = false;  // the recording has ended; later blocks are dropped
};

std::string describe_status(PaStreamCallbackFlags flags) {
    static const std::pair<PaStreamCallbackFlags, const char*> names[] = {
        {paInputUnderflow, "input underflow"},   {paInputOverflow, "input overflow"},
        {paOutputUnderflow, "output underflow"}, {paOutputOverflow, "output overflow"},
        {paPrimingOutput, "priming output"},
    };
    std::string text;
    for (const auto& [flag, name] : names)
        if (flags & flag) text += (text.empty() ? "" : ", ") + std::string(name);
    return text.empty() ? fmt::format("flags {:#x}", flags) : text;
}

// Runs on PortAudio's audio thread for every block: it copies the block and
// measures it, nothing else, and never lets a failure out into PortAudio.
int capture_block(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                  PaStreamCallbackFlags status, void* data) {
    auto& capture = *static_cast<Capture*>(data);
    try {
        if (status) logger.warning("Audio input status: {}", describe_status(status));
        if (!input || frames == 0) return paContinue;
        const auto* block = static_cast<const std::int16_t*>(input);
        std::lock_guard lock(capture.mutex);
        if (capture.taken) return paContinue;
        capture.samples.insert(capture.samples.end(), block, block + frames);
        if (capture.on_level) {
            try {
                capture.on_level(block_level(block, frames));
            } catch (...) {
                logger.exception("Error in audio level callback");
            }
        }
    } catch (...) {
        // Out of memory while appending: this block is lost, the recording goes on.
    }
    return paContinue;
}

std::unique_ptr<AudioStream> open_input(const std::shared_ptr<Capture>& capture) {
    return open_default_stream(microphone_request(&capture_block, capture));
}

#ifdef _WIN32
// On Windows opening can hang for good, without any failure, while the system's
// audio service is in a bad state; the user gets an answer after this long.
constexpr double DEVICE_OPEN_TIMEOUT = 5.0;  // seconds

std::unique_ptr<AudioStream> open_microphone(const std::shared_ptr<Capture>& capture) {
    try {
        auto stream = open_within([capture] { return open_input(capture); },
                                  std::chrono::milliseconds(static_cast<int>(DEVICE_OPEN_TIMEOUT * 1000)));
        if (!stream) logger.error("Failed to start recording: unknown error");
        return stream;
    } catch (const OpenTimedOut&) {
        logger.error("Timed out after {:.0f}s opening the microphone -- the OS audio subsystem may be stuck (try "
                     "restarting the Windows Audio service, or rebooting)",
                     DEVICE_OPEN_TIMEOUT);
    } catch (const std::exception& e) {
        logger.error("Failed to start recording: {}", e.what());
    }
    return nullptr;
}
#else
// Opened on the caller's thread: on macOS the same open made from another thread
// hangs.
std::unique_ptr<AudioStream> open_microphone(const std::shared_ptr<Capture>& capture) {
    try {
        return open_input(capture);
    } catch (const std::exception& e) {
        logger.error("Failed to start recording: {}", e.what());
        return nullptr;
    }
}
#endif

// Ends the recording: what arrived so far is taken, later blocks are dropped.
std::vector<std::int16_t> take_samples(Capture& capture) {
    std::lock_guard lock(capture.mutex);
    capture.taken = true;
    logger.info("Recording stopped");
    return std::exchange(capture.samples, {});
}

void close_stream(const std::unique_ptr<AudioStream>& stream) {
    try {
        stream->close();
    } catch (const AudioDeviceError& e) {
        logger.error("Error closing audio stream: {}", e.what());
    }
}

std::optional<WavBytes> wav_of(const std::vector<std::int16_t>& samples) {
    if (samples.empty()) return std::nullopt;
    return make_wav(samples);
}

}  // namespace

struct AudioRecorder::State {
    State(LevelCallback level, LimitCallback limit, std::chrono::milliseconds duration)
        : on_level(std::move(level)), on_limit(std::move(limit)), max_duration(duration) {}

    const LevelCallback on_level;
    const LimitCallback on_limit;
    const std::chrono::milliseconds max_duration;

    std::atomic<bool> recording{false};
    std::mutex mutex;  // start, stop and the watchdog; guards everything below
    std::unique_ptr<AudioStream> stream;
    std::shared_ptr<Capture> capture;
    // Counts recordings, so the watchdog can tell the one it watches from a newer one.
    std::uint64_t generation = 0;
    std::chrono::steady_clock::time_point deadline;
    // What a recording ended by its limit captured, until the next stop() takes it.
    std::vector<std::int16_t> kept;
    // Streams of ended recordings, closed by the watchdog: closing one takes the sound
    // system a few milliseconds that stop() need not wait for.
    std::vector<std::unique_ptr<AudioStream>> to_close;
    bool quitting = false;
    std::condition_variable wake;  // the watchdog's: a recording began or ended, or quit
    std::thread watchdog;

    // The audio of the current recording, or of the one the limit ended, leaving
    // the recorder idle with nothing.
    std::vector<std::int16_t> take() {
        std::unique_lock lock(mutex);
        if (!recording) return std::exchange(kept, {});
        recording = false;
        to_close.push_back(std::exchange(stream, nullptr));
        std::vector<std::int16_t> samples = take_samples(*std::exchange(capture, nullptr));
        lock.unlock();
        wake.notify_all();
        return samples;
    }

    void close_ended_streams() {
        for (auto& ended : std::exchange(to_close, {})) close_stream(ended);
    }

    // One thread per recorder, asleep until a recording runs, then until its limit.
    void watch() {
        std::unique_lock lock(mutex);
        while (!quitting) {
            close_ended_streams();
            if (!recording) {
                wake.wait(lock);
                continue;
            }
            const std::uint64_t watched = generation;
            const bool ended = wake.wait_until(lock, deadline, [&] {
                return quitting || !recording || generation != watched;
            });
            if (ended) continue;
            logger.warning("Recording exceeded max duration ({}s), auto-stopping",
                           std::chrono::duration_cast<std::chrono::seconds>(max_duration).count());
            recording = false;
            // Under the lock, so that a stop() coming meanwhile waits and then finds
            // the audio kept for it rather than nothing.
            kept = take_samples(*std::exchange(capture, nullptr));
            close_stream(std::exchange(stream, nullptr));
            lock.unlock();
            if (on_limit) {
                try {
                    on_limit();
                } catch (...) {
                    logger.exception("Error in recording limit callback");
                }
            }
            lock.lock();
        }
        close_ended_streams();
    }
};

AudioRecorder::AudioRecorder(LevelCallback on_level, LimitCallback on_limit, std::chrono::milliseconds max_duration)
    : state_(std::make_shared<State>(std::move(on_level), std::move(on_limit), max_duration)) {}

AudioRecorder::~AudioRecorder() {
    cancel();
    {
        std::lock_guard lock(state_->mutex);
        state_->quitting = true;
    }
    state_->wake.notify_all();
    if (state_->watchdog.joinable()) state_->watchdog.join();
}

bool AudioRecorder::is_recording() const { return state_->recording; }

std::chrono::milliseconds AudioRecorder::max_duration() const { return state_->max_duration; }

bool AudioRecorder::start() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.recording) {
            logger.info("start() called while already recording, ignoring");
            return false;
        }
        s.kept.clear();  // a new recording: what the limit kept is no longer asked for
        auto capture = std::make_shared<Capture>(s.on_level);
        auto stream = open_microphone(capture);
        if (!stream) return false;
        s.stream = std::move(stream);
        s.capture = std::move(capture);
        s.recording = true;
        ++s.generation;
        s.deadline = std::chrono::steady_clock::now() + s.max_duration;
        if (!s.watchdog.joinable()) s.watchdog = std::thread([&s] { s.watch(); });
    }
    s.wake.notify_all();
    logger.info("Recording started");
    return true;
}

std::optional<WavBytes> AudioRecorder::stop() { return wav_of(state_->take()); }

void AudioRecorder::cancel() { state_->take(); }

}  // namespace velno
