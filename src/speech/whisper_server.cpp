#include "speech/whisper_server.h"

#include <thread>

#include "speech/speech_tiers.h"
#include "support/child_process.h"
#include "support/http_client.h"
#include "support/logger.h"
#include "support/server_process.h"
#include "support/unicode_text.h"

namespace velno {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

const Logger logger("velno.whisper");

constexpr auto POLL_INTERVAL = 500ms;
constexpr auto TERMINATE_GRACE = 5s;
// whisper-server's own default; used when the system does not say how many
// processors it has.
constexpr unsigned FALLBACK_THREADS = 4;

void report(const SpeechProgress& progress, const std::string& text) { report_status(logger, progress, text); }

std::string thread_count() {
    const unsigned processors = std::thread::hardware_concurrency();
    return std::to_string(processors > 0 ? processors : FALLBACK_THREADS);
}

// The speech folder's whisper-server, else one on PATH: a user whose system has no
// prebuilt release builds the engine and installs it wherever suits them.
fs::path server_executable() {
    const fs::path own = whisper_program_path("whisper-server");
    std::error_code ec;
    if (fs::exists(own, ec)) return own;
    const std::string found = find_program(own.filename().string());
    if (!found.empty()) return found;
    throw InstallError("whisper-server was found neither in " + get_whisper_dir().string() + " nor on PATH");
}

}  // namespace

LocalWhisperServer::LocalWhisperServer(int port, std::chrono::milliseconds start_limit)
    : port_(port), start_limit_(start_limit) {}

LocalWhisperServer::~LocalWhisperServer() {
    try {
        stop();
    } catch (...) {
    }
}

std::string LocalWhisperServer::base_url() const {
    return std::string("http://") + WHISPER_SERVER_HOST + ":" + std::to_string(port_);
}

bool LocalWhisperServer::is_running_for(std::string_view tier) {
    std::shared_ptr<ServerProcess> process;
    {
        std::lock_guard lock(mutex_);
        if (!process_ || !tier_ || *tier_ != tier) return false;
        process = process_;
    }
    return process->holds_its_port();
}

void LocalWhisperServer::ensure_running(std::string_view tier, const SpeechProgress& progress) {
    if (is_running_for(tier)) return;
    // One of another tier, or one that ended on its own: either way it goes.
    stop();
    download_binary(progress);
    download_model(tier, progress);
    launch(tier, progress);
}

void LocalWhisperServer::launch(std::string_view tier, const SpeechProgress& progress) {
    report(progress, "Starting local speech model...");
    ServerLaunch launch;
    launch.executable = server_executable();
    launch.args = {"-m",     whisper_model_path(tier).string(), "--host", WHISPER_SERVER_HOST, "--port",
                   std::to_string(port_), "--threads", thread_count(), "-nt"};
    launch.working_dir = get_whisper_dir();
    launch.port = port_;
    launch.pid_file = get_whisper_dir() / "whisper-server.pid";
    launch.log_file = get_whisper_dir() / "whisper-server.log";
    std::shared_ptr<ServerProcess> process = ServerProcess::start(launch);
    {
        std::lock_guard lock(mutex_);
        process_ = process;
    }
    // whisper-server opens its port only once the model is loaded, so a connection
    // is the whole readiness check.
    const auto readiness = process->wait_until_ready([] { return true; }, start_limit_, {},
                                                     [](std::chrono::milliseconds) { std::this_thread::sleep_for(POLL_INTERVAL); });
    switch (readiness) {
    case ServerProcess::Readiness::Ready: {
        std::lock_guard lock(mutex_);
        if (process_ == process) tier_ = std::string(tier);
        break;
    }
    case ServerProcess::Readiness::Exited: {
        const std::string why = process->exited_during_start();
        stop();
        throw InstallError(why);
    }
    case ServerProcess::Readiness::PortTaken: stop(); throw InstallError(port_in_use_message(port_));
    case ServerProcess::Readiness::Cancelled:
    case ServerProcess::Readiness::TimedOut:
        stop();
        throw InstallError("Timed out waiting for whisper-server to start");
    }
    report(progress, "Speech model ready.");
}

std::optional<std::string> LocalWhisperServer::transcribe(const WavBytes& wav, std::string_view language) {
    HttpOptions options;
    options.connect_timeout = TRANSCRIBE_TIMEOUT;
    options.read_timeout = TRANSCRIBE_TIMEOUT;
    options.total_timeout = TRANSCRIBE_TIMEOUT;
    const std::vector<MultipartPart> form = {
        {"response_format", "text", std::nullopt, "", ""},
        {"no_timestamps", "true", std::nullopt, "", ""},
        {"language", std::string(language), std::nullopt, "", ""},
        {"file", wav, std::nullopt, "audio.wav", "audio/wav"},
    };
    std::string answer;
    try {
        answer = HttpClient().post_multipart_text(base_url() + "/inference", form, options);
    } catch (...) {
        logger.exception("whisper-server inference request failed");
        return std::nullopt;
    }
    const std::string text(trim_white_space(valid_utf8(answer)));
    if (text.empty()) return std::nullopt;
    return text;
}

void LocalWhisperServer::stop() {
    std::shared_ptr<ServerProcess> process;
    {
        std::lock_guard lock(mutex_);
        process.swap(process_);
        tier_.reset();
    }
    if (process) process->stop(TERMINATE_GRACE);
}

LocalWhisperServer& get_local_whisper_server() {
    // Destroyed at the end of the process, which stops a server that still runs.
    static LocalWhisperServer server;
    return server;
}

}  // namespace velno
