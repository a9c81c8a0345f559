#include "support/virtual_microphone.h"

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

#include <fmt/format.h>

#include "support/wait_until.h"

namespace velno::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The devices tests/run-in-session.sh made, as it names them.
std::string session_device(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value || !*value)
        throw std::runtime_error(std::string(variable) +
                                 " is not set: the virtual microphone and speakers exist only in the test session "
                                 "(tests/run-in-session.sh)");
    return value;
}

std::string env_or(const char* variable, const fs::path& fallback) {
    const char* value = std::getenv(variable);
    return value && *value ? std::string(value) : fallback.string();
}

}  // namespace

fs::path spoken_wav(const std::string& text) {
    const fs::path cache = VELNO_TEST_CACHE_DIR;
    fs::create_directories(cache);
    const fs::path wav = cache / fmt::format("speech-{:016x}.wav", std::hash<std::string>{}(text));
    if (fs::exists(wav)) return wav;
    // Written aside and renamed, so a test program making the same file at the same
    // time never reads half of it.
    const fs::path part = wav.string() + "." + std::to_string(::getpid()) + ".part";
    auto options = ChildProcessOptions::capturing();
    // espeak-ng loads the sound server's client library even to write a file, and
    // that wants both.
    options.env["HOME"] = env_or("HOME", fs::temp_directory_path());
    options.env["XDG_RUNTIME_DIR"] = env_or("XDG_RUNTIME_DIR", fs::temp_directory_path());
    const ChildResult made = run_child("espeak-ng", {"-w", part.string(), text}, std::chrono::milliseconds(60s), options);
    if (made.status != 0 || !fs::exists(part))
        throw std::runtime_error("espeak-ng did not make " + part.string() + ": " + made.output);
    fs::rename(part, wav);
    return wav;
}

std::unique_ptr<ChildProcess> play_into_microphone(const fs::path& wav) {
    return ChildProcess::start("paplay", {"-d", session_device("VELNO_TEST_MIC_SINK"), wav.string()});
}

int recording_streams() {
    const ChildResult listed =
        run_child("pactl", {"list", "short", "source-outputs"}, std::chrono::milliseconds(10s), ChildProcessOptions::capturing());
    if (listed.status != 0) throw std::runtime_error("pactl could not list the recording streams: " + listed.output);
    int streams = 0;
    for (char c : listed.output) streams += c == '\n';
    return streams;
}

SpeakerMonitor::SpeakerMonitor() {
    auto options = ChildProcessOptions::capturing();
    options.separate_error = true;
    recorder_ = ChildProcess::start("pacat", {"--record", "--raw", "--format=s16le",
                                              "--rate=" + std::to_string(SAMPLE_RATE), "--channels=1",
                                              "--latency-msec=20", "-d", session_device("VELNO_TEST_SPEAKER_MONITOR")},
                                    options);
    // Sound played before the first samples arrive might not be heard.
    if (!wait_until([this] { return !recorder_->output().empty(); }, std::chrono::milliseconds(10s)))
        throw std::runtime_error("the speakers' monitor gave nothing within 10 s: " + recorder_->error_output());
}

SpeakerMonitor::~SpeakerMonitor() = default;

std::vector<std::int16_t> SpeakerMonitor::heard() {
    const std::string bytes = recorder_->output();
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                               (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return samples;
}

}  // namespace velno::testing
