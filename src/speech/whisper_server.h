#pragma once
// whisper.cpp's `whisper-server`, kept running on a loopback port with one tier's
// model loaded so each dictation is transcribed without loading the model again.
// One per process; the dictation worker is its only caller, one at a time.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "speech/audio_recorder.h"
#include "speech/whisper_install.h"

namespace velno {

class ServerProcess;

inline constexpr const char* WHISPER_SERVER_HOST = "127.0.0.1";
inline constexpr int WHISPER_SERVER_PORT = 8097;
inline constexpr std::chrono::seconds WHISPER_SERVER_START_LIMIT{120};
inline constexpr std::chrono::seconds TRANSCRIBE_TIMEOUT{180};

class LocalWhisperServer {
public:
    // The program uses the defaults; tests pass another port and a shorter limit.
    explicit LocalWhisperServer(int port = WHISPER_SERVER_PORT,
                                std::chrono::milliseconds start_limit = WHISPER_SERVER_START_LIMIT);
    ~LocalWhisperServer();  // stops a server that still runs

    LocalWhisperServer(const LocalWhisperServer&) = delete;
    LocalWhisperServer& operator=(const LocalWhisperServer&) = delete;

    std::string base_url() const;  // http://127.0.0.1:<port>
    // Its server runs with this tier's model and alone listens on the port.
    bool is_running_for(std::string_view tier);
    // Returns when the tier's server accepts connections: installs what is missing,
    // replaces a server of another tier, restarts one that ended or that no longer
    // alone listens on the port. Throws InstallError (or the installer's errors) when
    // it cannot.
    void ensure_running(std::string_view tier, const SpeechProgress& progress = {});
    // One recording to the running server: the trimmed text, absent on failure or
    // an empty answer (logged).
    std::optional<std::string> transcribe(const WavBytes& wav, std::string_view language);
    // Ends the child process, if any (terminate, then kill after 5 s).
    void stop();

private:
    // Starts the child for `tier` and waits until it accepts connections.
    void launch(std::string_view tier, const SpeechProgress& progress);

    const int port_;
    const std::chrono::milliseconds start_limit_;
    // Dictation calls one at a time, but quitting may stop the server from another
    // thread: the mutex guards the two fields, never a wait or a child process.
    std::mutex mutex_;
    std::shared_ptr<ServerProcess> process_;
    std::optional<std::string> tier_;  // set once its server accepts connections
};

// The process-wide server, created on first call.
LocalWhisperServer& get_local_whisper_server();

}  // namespace velno
