#include "speech/portaudio_session.h"

#include <mutex>
#include <utility>

#include "speech/wav.h"
#include "support/logger.h"
#include "support/shared_library.h"

namespace velno {

// The functions taken from PortAudio; <portaudio.h> gives their types.
struct PortAudioApi {
    decltype(&Pa_Initialize) initialize = nullptr;
    decltype(&Pa_Terminate) terminate = nullptr;
    decltype(&Pa_GetErrorText) error_text = nullptr;
    decltype(&Pa_GetLastHostErrorInfo) last_host_error = nullptr;
    decltype(&Pa_GetDefaultInputDevice) default_input_device = nullptr;
    decltype(&Pa_GetDefaultOutputDevice) default_output_device = nullptr;
    decltype(&Pa_GetDeviceInfo) device_info = nullptr;
    decltype(&Pa_OpenStream) open_stream = nullptr;
    decltype(&Pa_StartStream) start_stream = nullptr;
    decltype(&Pa_AbortStream) abort_stream = nullptr;
    decltype(&Pa_CloseStream) close_stream = nullptr;
    decltype(&Pa_IsStreamActive) is_stream_active = nullptr;
};

namespace {

const Logger logger("velno.audio");

std::unique_ptr<PortAudioApi> resolve_portaudio(const SharedLibrary& library) {
    auto api = std::make_unique<PortAudioApi>();
    library.resolve(api->initialize, "Pa_Initialize");
    library.resolve(api->terminate, "Pa_Terminate");
    library.resolve(api->error_text, "Pa_GetErrorText");
    library.resolve(api->last_host_error, "Pa_GetLastHostErrorInfo");
    library.resolve(api->default_input_device, "Pa_GetDefaultInputDevice");
    library.resolve(api->default_output_device, "Pa_GetDefaultOutputDevice");
    library.resolve(api->device_info, "Pa_GetDeviceInfo");
    library.resolve(api->open_stream, "Pa_OpenStream");
    library.resolve(api->start_stream, "Pa_StartStream");
    library.resolve(api->abort_stream, "Pa_AbortStream");
    library.resolve(api->close_stream, "Pa_CloseStream");
    library.resolve(api->is_stream_active, "Pa_IsStreamActive");
    logger.debug("Loaded {}", library.file_name());
    return api;
}

#if defined(__linux__)
// ALSA and JACK describe every device they probe and do not find on standard error:
// some eighty lines each time PortAudio starts on a machine without JACK or without
// a sound card. None of it is ours to show; what fails for us comes back through
// PortAudio's own results. Each library is quieted only where it is installed.
extern "C" {
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error, const char* format,
                                  ...);
using JackMessageHandler = void (*)(const char* message);
}

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}
void ignore_jack_message(const char*) {}

void quiet_sound_system_probing() {
    try {
        const SharedLibrary alsa = SharedLibrary::open("ALSA", {"libasound.so.2"});
        alsa.function<int (*)(AlsaErrorHandler)>("snd_lib_error_set_handler")(&ignore_alsa_message);
    } catch (const LibraryError& e) {
        logger.debug("{}", e.what());
    }
    try {
        const SharedLibrary jack = SharedLibrary::open("JACK", {"libjack.so.0"});
        jack.function<void (*)(JackMessageHandler)>("jack_set_error_function")(&ignore_jack_message);
        jack.function<void (*)(JackMessageHandler)>("jack_set_info_function")(&ignore_jack_message);
    } catch (const LibraryError& e) {
        logger.debug("{}", e.what());
    }
}
#else
void quiet_sound_system_probing() {}
#endif

std::string error_text(const PortAudioApi& api, PaError code) {
    std::string text = api.error_text(code);
    if (code == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = api.last_host_error();
        if (host && host->errorText && *host->errorText) text += std::string(": ") + host->errorText;
    }
    return text;
}

}  // namespace

// What every PortAudio call goes through. PortAudio only looks for devices and
// sound servers when it starts, so after a failure it is started afresh before the
// next stream opens; not while streams are open, though, because ending PortAudio
// closes them under their owners.
class PortAudioSession {
public:
    static const std::shared_ptr<PortAudioSession>& instance() {
        static const auto session = std::make_shared<PortAudioSession>();
        return session;
    }

    LazyLibrary<PortAudioApi> library{"PortAudio", library_file_names(OptionalLibrary::PortAudio),
                                      &resolve_portaudio};
    std::mutex mutex;
    int open_streams = 0;  // the fields below are under mutex
    bool restart_wanted = false;

    // The loaded, started library.
    const PortAudioApi& ready() {
        const PortAudioApi* api = nullptr;
        try {
            api = &library.get();
        } catch (const LibraryError& e) {
            throw AudioDeviceError(e.what());
        }
        if (api == started_ && !(restart_wanted && open_streams == 0)) return *api;
        if (!quieted_) {
            quiet_sound_system_probing();
            quieted_ = true;
        }
        if (api == started_) {
            logger.debug("Restarting PortAudio to look for audio devices again");
            api->terminate();
        }
        started_ = nullptr;
        const PaError error = api->initialize();
        if (error != paNoError) throw AudioDeviceError("PortAudio could not be started: " + error_text(*api, error));
        started_ = api;
        restart_wanted = false;
        return *api;
    }

    // Ends the call that failed; the next one starts PortAudio afresh.
    [[noreturn]] void fail(const std::string& reason) {
        restart_wanted = true;
        throw AudioDeviceError(reason);
    }

private:
    const PortAudioApi* started_ = nullptr;
    bool quieted_ = false;
};

StreamRequest microphone_request(PaStreamCallback* callback, std::shared_ptr<void> context) {
    StreamRequest request;
    request.direction = StreamRequest::Direction::Input;
    request.channels = CHANNELS;
    request.format = paInt16;
    request.sample_rate = SAMPLE_RATE;
    request.callback = callback;
    request.context = std::move(context);
    return request;
}

AudioStream::AudioStream(Key, std::shared_ptr<PortAudioSession> session, const PortAudioApi& api, PaStream* stream,
                         std::shared_ptr<void> context)
    : session_(std::move(session)), api_(api), stream_(stream), context_(std::move(context)) {}

AudioStream::~AudioStream() {
    try {
        close();
    } catch (const AudioDeviceError& e) {
        logger.debug("Closing an audio stream failed: {}", e.what());
    }
}

void AudioStream::close() {
    PaError ended = paNoError;
    PaError closed = paNoError;
    {
        std::lock_guard lock(session_->mutex);
        if (!stream_) return;
        ended = api_.abort_stream(stream_);
        closed = api_.close_stream(stream_);
        stream_ = nullptr;
        --session_->open_streams;
    }
    // No callback runs any more: what it used may go.
    context_.reset();
    if (ended != paNoError) throw AudioDeviceError(error_text(api_, ended));
    if (closed != paNoError) throw AudioDeviceError(error_text(api_, closed));
}

bool AudioStream::active() const {
    std::lock_guard lock(session_->mutex);
    return stream_ && api_.is_stream_active(stream_) == 1;
}

std::unique_ptr<AudioStream> open_default_stream(const StreamRequest& request) {
    const bool input = request.direction == StreamRequest::Direction::Input;
    const std::shared_ptr<PortAudioSession>& shared = PortAudioSession::instance();
    PortAudioSession& session = *shared;
    std::lock_guard lock(session.mutex);
    const PortAudioApi& api = session.ready();
    // With no sound server and no sound card there is no default device, and
    // opening "no device" can crash some host APIs rather than fail.
    const PaDeviceIndex device = input ? api.default_input_device() : api.default_output_device();
    if (device == paNoDevice) session.fail(input ? "No default input device" : "No default output device");
    const PaDeviceInfo* info = api.device_info(device);
    PaStreamParameters parameters{};
    parameters.device = device;
    parameters.channelCount = request.channels;
    parameters.sampleFormat = request.format;
    // Low latency: the first words of a dictation must not wait for a large buffer,
    // and a cue must sound when it is asked for.
    if (info) parameters.suggestedLatency = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
    PaStream* stream = nullptr;
    const PaError opened = api.open_stream(&stream, input ? &parameters : nullptr, input ? nullptr : &parameters,
                                           request.sample_rate, paFramesPerBufferUnspecified, paNoFlag,
                                           request.callback, request.context.get());
    if (opened != paNoError) session.fail(error_text(api, opened));
    const PaError started = api.start_stream(stream);
    if (started != paNoError) {
        api.close_stream(stream);
        session.fail(error_text(api, started));
    }
    ++session.open_streams;
    return std::make_unique<AudioStream>(AudioStream::Key(), shared, api, stream, request.context);
}

void set_portaudio_library_for_testing(std::vector<std::string> file_names) {
    PortAudioSession::instance()->library.use_file_names(std::move(file_names));
}

}  // namespace velno
