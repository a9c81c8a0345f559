#include "speech/cue_tones.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>
#include <utility>

#include "speech/portaudio_session.h"
#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.audio");

// 20 ms at each end: a tone that starts or stops at full height clicks.
constexpr int FADE_SAMPLES = std::max(1, static_cast<int>(0.02 * TONE_SAMPLE_RATE));
static_assert(FADE_SAMPLES > 1, "the fades run from exactly 0 to exactly 1");

// How often the player looks whether the tone it plays has ended, to close its
// stream: PortAudio can be started afresh (a sound server that came back) only while
// no stream is open.
constexpr auto LOOK_AGAIN_AFTER = std::chrono::milliseconds(200);

std::shared_ptr<const std::vector<float>> shared_tone(double frequency) {
    return std::make_shared<const std::vector<float>>(make_tone(frequency));
}

const std::shared_ptr<const std::vector<float>>& start_tone_samples() {
    static const auto tone = shared_tone(880.0);
    return tone;
}

const std::shared_ptr<const std::vector<float>>& stop_tone_samples() {
    static const auto tone = shared_tone(660.0);
    return tone;
}

// Where a tone's playback has got to; touched by the audio thread only.
struct ToneCursor {
    std::shared_ptr<const std::vector<float>> tone;
    std::size_t position = 0;
};

int feed_tone(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
              PaStreamCallbackFlags, void* data) {
    auto& cursor = *static_cast<ToneCursor*>(data);
    const std::vector<float>& samples = *cursor.tone;
    auto* out = static_cast<float*>(output);
    const std::size_t count = std::min<std::size_t>(frames, samples.size() - cursor.position);
    std::copy_n(samples.data() + cursor.position, count, out);
    std::fill(out + count, out + frames, 0.0f);
    cursor.position += count;
    return cursor.position < samples.size() ? paContinue : paComplete;
}

// Plays one tone at a time on a thread of its own, so that the caller (a dictation
// worker that has just started or stopped the microphone) never waits for the sound
// server.
class TonePlayer {
public:
    static TonePlayer& instance() {
        static TonePlayer player;
        return player;
    }

    ~TonePlayer() {
        {
            std::lock_guard lock(mutex_);
            quitting_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void play(std::shared_ptr<const std::vector<float>> tone) {
        {
            std::lock_guard lock(mutex_);
            pending_ = std::move(tone);  // a tone asked for and not yet begun is simply replaced
        }
        wake_.notify_one();
    }

private:
    TonePlayer() : thread_([this] { run(); }) {}

    void run() {
        std::unique_ptr<AudioStream> sounding;
        std::unique_lock lock(mutex_);
        while (true) {
            const auto asked = [this] { return pending_ || quitting_; };
            if (sounding)
                wake_.wait_for(lock, LOOK_AGAIN_AFTER, asked);
            else
                wake_.wait(lock, asked);
            if (quitting_) return;
            const auto next = std::exchange(pending_, nullptr);
            lock.unlock();
            // Dropping a stream closes it: a tone still sounding is cut short.
            if (next) {
                sounding.reset();
                sounding = begin(next);
            } else if (sounding && !sounding->active()) {
                sounding.reset();
            }
            lock.lock();
        }
    }

    static std::unique_ptr<AudioStream> begin(const std::shared_ptr<const std::vector<float>>& tone) {
        StreamRequest request;
        request.direction = StreamRequest::Direction::Output;
        request.channels = 1;
        request.format = paFloat32;
        request.sample_rate = TONE_SAMPLE_RATE;
        request.callback = &feed_tone;
        request.context = std::make_shared<ToneCursor>(ToneCursor{tone});
        try {
            return open_default_stream(request);
        } catch (const AudioDeviceError& e) {
            logger.warning("Failed to play dictation beep: {}", e.what());
            return nullptr;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<const std::vector<float>> pending_;
    bool quitting_ = false;
    std::thread thread_;  // last: it starts once everything it uses exists
};

}  // namespace

std::vector<float> make_tone(double frequency) {
    const int count = static_cast<int>(std::floor(TONE_SAMPLE_RATE * TONE_DURATION));
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int from_edge = std::min(i, count - 1 - i);
        const double envelope = from_edge < FADE_SAMPLES ? double(from_edge) / double(FADE_SAMPLES - 1) : 1.0;
        const double wave = std::sin(2.0 * std::numbers::pi * frequency * i / TONE_SAMPLE_RATE);
        samples[static_cast<std::size_t>(i)] = static_cast<float>(wave * envelope * TONE_VOLUME);
    }
    return samples;
}

const std::vector<float>& start_tone() { return *start_tone_samples(); }
const std::vector<float>& stop_tone() { return *stop_tone_samples(); }

void play_tone(std::shared_ptr<const std::vector<float>> tone) { TonePlayer::instance().play(std::move(tone)); }
void play_start_beep() { play_tone(start_tone_samples()); }
void play_stop_beep() { play_tone(stop_tone_samples()); }

}  // namespace velno
