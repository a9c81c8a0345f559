#pragma once
// The process's one PortAudio session, shared by the recorder and the cue tones.
//
// PortAudio is opened on first use rather than linked: loading it loads ALSA and
// JACK, for a feature many sessions never use. Every call into it goes through one
// lock, because PortAudio is not safe to call from several threads at once and the
// recorder, the tone player and the watchdog each call it from their own.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <portaudio.h>

namespace velno {

struct PortAudioApi;
class PortAudioSession;

// A stream could not be opened or started, or PortAudio could not be loaded; the
// text says why.
class AudioDeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What to open: the system's default input or output device, in one format.
struct StreamRequest {
    enum class Direction { Input, Output };
    Direction direction = Direction::Input;
    int channels = 1;
    PaSampleFormat format = paInt16;
    double sample_rate = 0;
    // Runs on PortAudio's audio thread with `context.get()` as its user data.
    PaStreamCallback* callback = nullptr;
    // Kept alive until the stream is closed, so the callback never sees it freed.
    std::shared_ptr<void> context;
};

// The default input in the recording format (speech/wav.h: 16 kHz, mono, 16-bit).
StreamRequest microphone_request(PaStreamCallback* callback, std::shared_ptr<void> context);

// An open, started stream. Dropping it closes it.
class AudioStream {
public:
    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // Ends the stream at once, dropping the block under way, and closes it; no
    // callback runs after this. It does not wait for the block under way to be
    // drained: on a device that stalls (a suspended source) that block never comes.
    // Throws AudioDeviceError when ending or closing failed; the stream is closed
    // as far as it could be.
    void close();
    // Whether the callback still runs (false once it asked to end).
    bool active() const;

    // Only open_default_stream() makes one.
    class Key {
        friend std::unique_ptr<AudioStream> open_default_stream(const StreamRequest& request);
        Key() = default;
    };
    AudioStream(Key, std::shared_ptr<PortAudioSession> session, const PortAudioApi& api, PaStream* stream,
                std::shared_ptr<void> context);

private:
    // The session and the library that opened it, kept until it is closed, however
    // late that is (a stream still open while the program's statics are torn down).
    std::shared_ptr<PortAudioSession> session_;
    const PortAudioApi& api_;
    PaStream* stream_;
    std::shared_ptr<void> context_;
};

// Opens and starts a stream on the default device for `request.direction`. Throws
// AudioDeviceError with the reason: no such device (no sound server, no
// microphone), a device that would not open, PortAudio missing. After a failure
// the next call starts PortAudio afresh, so a sound server that came back since
// is found without restarting the program.
std::unique_ptr<AudioStream> open_default_stream(const StreamRequest& request);

// For tests: load PortAudio from `file_names` from now on (empty: the usual names).
void set_portaudio_library_for_testing(std::vector<std::string> file_names);

}  // namespace velno
