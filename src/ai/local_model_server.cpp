#include "ai/local_model_server.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include "ai/llama_release.h"
#include "ai/local_model_tiers.h"
#include "store/paths.h"
#include "support/atomic_file.h"
#include "support/http_client.h"
#include "support/logger.h"
#include "support/os.h"
#include "support/release_install.h"
#include "support/server_process.h"
#include "support/unicode_text.h"

namespace velno {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const Logger logger("velno.local_model");

constexpr auto RELEASE_QUERY_TIMEOUT = 15s;
constexpr auto MODEL_ID_TIMEOUT = 5s;
constexpr auto READY_QUERY_TIMEOUT = 3s;
constexpr auto TERMINATE_GRACE = 5s;
// How long stop() waits for a start to notice it was cancelled; the start checks at
// least about once a second and cleans up after itself when it does.
constexpr auto STOP_WAIT = 1s;
constexpr const char* GPU_MARKER = ".gpu_build";
constexpr const char* CPU_MARKER = ".cpu_build";

constexpr const char* STARTING_TEXT =
    "Starting local model (first run also downloads the model itself, this can take a few minutes)...";

// A launch that ended before the server answered, or never answered in time: the
// failures after which a GPU build gives way to the CPU build.
class StartFailure : public LocalModelError {
public:
    using LocalModelError::LocalModelError;
};

// Thrown inside a start when stop() was called meanwhile.
class StartCancelled : public LocalModelError {
public:
    StartCancelled() : LocalModelError("Local model start was cancelled by a stop request") {}
};

// Asked at every blocking step of a start: true once stop() was called.
using Cancelled = std::function<bool()>;

void report(const LocalModelProgress& progress, const std::string& text) { report_status(logger, progress, text); }

void remove_llama_dir() {
    std::error_code ec;
    fs::remove_all(get_llama_dir(), ec);
    if (ec) logger.warning("Could not remove {} completely: {}", utf8_path(get_llama_dir()), ec.message());
}

// Installs a build; every wait in it ends early once `cancelled` says so.
bool install_build(const LocalModelProgress& progress, bool force_cpu, const Cancelled& cancelled) {
    const fs::path llama_dir = get_llama_dir();
    std::error_code ec;

    if (is_server_binary_installed()) {
        const bool gpu_marked = fs::exists(llama_dir / GPU_MARKER, ec);
        const bool cpu_marked = fs::exists(llama_dir / CPU_MARKER, ec);
        if (force_cpu && cpu_marked) return false;
        if (!force_cpu && gpu_marked) return true;
        if (!force_cpu && cpu_marked) return false;
        report(progress, "Updating llama.cpp installation...");
        remove_llama_dir();
    }

    const InstallProgress install{"llama.cpp", [&](const std::string& text) { report(progress, text); }, cancelled};
    install.tell("Checking for the latest llama.cpp release...");
    const nlohmann::json release = fetch_release(latest_release_url(LLAMA_REPOSITORY), RELEASE_QUERY_TIMEOUT, install);
    const LlamaBuild build = choose_release_asset(release, current_os(), current_machine_name(), force_cpu);
    install.check();

    if (std::string error; !ensure_config_dir(&error))
        throw LocalModelError("Could not create the llama.cpp folder: " + error);
    const fs::path archive = download_asset(build, llama_dir, install);
    extract_program(archive, llama_dir, utf8_file_name(get_server_binary_path()), install);

    std::string error;
    if (!write_file_atomically(llama_dir / (build.gpu ? GPU_MARKER : CPU_MARKER), "", &error))
        throw LocalModelError("Could not write the llama.cpp build marker: " + error);
    report(progress, build.gpu ? "llama.cpp installed (GPU-accelerated)." : "llama.cpp installed.");
    return build.gpu;
}

// What llama-server needs besides its arguments: the model host, when the
// program is pointed at another one.
std::map<std::string, std::string> server_environment() {
    std::map<std::string, std::string> env;
    const char* override_base = std::getenv("VELNO_HF_BASE");
    if (override_base && *override_base) {
        env["MODEL_ENDPOINT"] = hugging_face_base() + "/";
        env["HF_ENDPOINT"] = hugging_face_base();
    }
    return env;
}

// The folder below the model cache that llama-server keeps a model reference's
// downloads in: "models--" and the repository with each "/" as "--".
fs::path model_cache_folder(std::string_view hf_ref) {
    std::string folder = "models--";
    for (char c : hf_ref.substr(0, hf_ref.find(':'))) {
        if (c == '/')
            folder += "--";
        else
            folder += c;
    }
    return get_local_model_cache_dir() / folder;
}

}  // namespace

std::string local_model_base_url(int port) {
    return std::string("http://") + LOCAL_MODEL_HOST + ":" + std::to_string(port) + "/v1";
}

fs::path get_llama_dir() { return CONFIG_DIR() / "llama"; }

fs::path get_server_binary_path() { return get_llama_dir() / server_binary_name(current_os()); }

bool is_server_binary_installed() {
    std::error_code ec;
    return fs::exists(get_server_binary_path(), ec);
}

fs::path get_local_model_cache_dir() {
    const auto set = [](const char* name) -> std::optional<fs::path> {
        const char* value = std::getenv(name);
        if (!value || !*value) return std::nullopt;
        return path_from_utf8(value);
    };
    // llama-server asks these in this order; the first one set is its cache.
    if (auto folder = set("LLAMA_CACHE")) return *folder;
    if (auto folder = set("HF_HUB_CACHE")) return *folder;
    if (auto folder = set("HUGGINGFACE_HUB_CACHE")) return *folder;
    if (auto folder = set("HF_HOME")) return *folder / "hub";
    if (auto folder = set("XDG_CACHE_HOME")) return *folder / "huggingface" / "hub";
    return home_dir() / ".cache" / "huggingface" / "hub";
}

bool is_tier_downloaded(std::string_view tier_id) {
    const LocalModelTier* tier = find_local_model_tier(tier_id);
    if (!tier) return false;
    const std::string_view ref = tier->hf_ref;
    const auto colon = ref.find(':');
    // llama-server picks the file without regard to case.
    const std::string tag = colon == std::string_view::npos ? std::string() : lower_case(ref.substr(colon + 1));
    const fs::path root = model_cache_folder(ref);
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return false;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) continue;
        const std::string name = lower_case(utf8_file_name(it->path()));
        if (name.find(tag) != std::string::npos && name.ends_with(".gguf")) return true;
    }
    return false;
}

bool download_server_binary(const LocalModelProgress& progress, bool force_cpu) {
    return install_build(progress, force_cpu, {});
}

LocalModelServer::LocalModelServer(int port, std::chrono::milliseconds start_limit)
    : port_(port), start_limit_(start_limit) {}

LocalModelServer::~LocalModelServer() {
    try {
        stop();
    } catch (...) {
    }
}

bool LocalModelServer::is_running_for(std::string_view tier_id) {
    std::shared_ptr<ServerProcess> server;
    {
        std::lock_guard lock(state_mutex_);
        if (!process_ || !current_tier_ || *current_tier_ != tier_id) return false;
        server = process_;
    }
    return server->holds_its_port();
}

void LocalModelServer::ensure_running(std::string_view tier_id, const LocalModelProgress& progress) {
    std::unique_lock lifecycle(lifecycle_mutex_);
    // A stop that is waiting goes first, so stop() (also called on the UI thread)
    // never sits behind a start that came in after it.
    std::uint64_t generation = 0;
    for (;;) {
        {
            std::lock_guard lock(state_mutex_);
            if (pending_stops_ == 0) {
                generation = stop_generation_;
                break;
            }
        }
        lifecycle_changed_.wait(lifecycle);
    }

    if (is_running_for(tier_id)) return;
    const LocalModelTier* tier = find_local_model_tier(tier_id);
    if (!tier) throw LocalModelError("Unknown local model tier: " + std::string(tier_id));
    stop_locked();

    const Cancelled cancelled = cancellation_since(generation);
    try {
        bool gpu = install_build(progress, false, cancelled);
        try {
            launch_and_wait(tier->hf_ref, gpu, progress, generation);
        } catch (const StartFailure&) {
            if (!gpu) throw;
            logger.exception("GPU-accelerated llama-server failed to start, falling back to CPU-only build");
            report(progress, "GPU acceleration unavailable, falling back to CPU...");
            // The model cache lives elsewhere and survives this.
            remove_llama_dir();
            gpu = install_build(progress, true, cancelled);
            launch_and_wait(tier->hf_ref, gpu, progress, generation);
        }
    } catch (const InstallCancelled&) {
        throw StartCancelled();
    }

    bool cancelled_meanwhile;
    {
        std::lock_guard lock(state_mutex_);
        // A stop that did not wait for us may have come after the server answered.
        cancelled_meanwhile = stop_generation_ != generation;
        if (!cancelled_meanwhile) current_tier_ = std::string(tier_id);
    }
    if (cancelled_meanwhile) {
        stop_locked();
        throw StartCancelled();
    }
}

std::function<bool()> LocalModelServer::cancellation_since(std::uint64_t generation) {
    return [this, generation] {
        std::lock_guard lock(state_mutex_);
        return stop_generation_ != generation;
    };
}

void LocalModelServer::launch_and_wait(const std::string& hf_ref, bool gpu_build, const LocalModelProgress& progress,
                                       std::uint64_t generation) {
    const Cancelled cancelled = cancellation_since(generation);
    report(progress, STARTING_TEXT);

    ServerLaunch launch;
    launch.executable = get_server_binary_path();
    launch.args = {"-hf", hf_ref, "--host", LOCAL_MODEL_HOST, "--port", std::to_string(port_)};
    if (gpu_build) {
        // Offload every layer to the GPU.
        launch.args.push_back("-ngl");
        launch.args.push_back("999");
    }
    launch.working_dir = get_llama_dir();
    launch.env = server_environment();
    launch.port = port_;
    launch.pid_file = get_llama_dir() / "llama-server.pid";
    launch.log_file = get_llama_dir() / "llama-server.log";
    // A first start downloads the model before it answers, for as long as that takes:
    // the file grows in the model's cache folder (llama-server says nothing meanwhile).
    launch.progress_paths = {model_cache_folder(hf_ref), launch.log_file};
    std::shared_ptr<ServerProcess> server;
    try {
        server = ServerProcess::start(launch);
    } catch (const LocalModelError&) {
        throw;
    } catch (const InstallError& e) {
        throw LocalModelError(e.what());
    }
    {
        std::lock_guard lock(state_mutex_);
        process_ = server;
    }

    HttpOptions ready_options;
    ready_options.connect_timeout = READY_QUERY_TIMEOUT;
    ready_options.read_timeout = READY_QUERY_TIMEOUT;
    ready_options.total_timeout = READY_QUERY_TIMEOUT;
    ready_options.cancelled = cancelled;
    const auto answers = [&] {
        try {
            return HttpClient().get(base_url() + "/models", ready_options).status == 200;
        } catch (...) {
            return false;  // not answering yet; the next round asks again
        }
    };
    const auto pause = [&](std::chrono::milliseconds limit) {
        std::unique_lock lock(state_mutex_);
        stop_requested_.wait_for(lock, limit, [&] { return stop_generation_ != generation; });
    };
    switch (server->wait_until_ready(answers, start_limit_, cancelled, pause)) {
    case ServerProcess::Readiness::Ready: report(progress, "Local model ready."); return;
    case ServerProcess::Readiness::Cancelled: stop_locked(); throw StartCancelled();
    case ServerProcess::Readiness::Exited: {
        const std::string why = server->exited_during_start();
        stop_locked();
        throw StartFailure(why);
    }
    // Not a failure of the build: the CPU build would meet the same program there.
    case ServerProcess::Readiness::PortTaken: stop_locked(); throw LocalModelError(port_in_use_message(port_));
    case ServerProcess::Readiness::TimedOut: break;
    }
    stop_locked();
    throw StartFailure("Timed out waiting for local model server to start");
}

std::string LocalModelServer::get_model_id() {
    std::string fallback;
    {
        std::lock_guard lock(state_mutex_);
        if (current_tier_)
            if (const LocalModelTier* tier = find_local_model_tier(*current_tier_)) fallback = tier->hf_ref;
    }
    try {
        HttpOptions options;
        options.connect_timeout = MODEL_ID_TIMEOUT;
        options.read_timeout = MODEL_ID_TIMEOUT;
        options.total_timeout = MODEL_ID_TIMEOUT;
        const nlohmann::json reply = HttpClient().get_json(base_url() + "/models", options);
        const nlohmann::json data = reply.contains("data") ? reply.at("data") : nlohmann::json::array();
        if (!data.empty()) return data.at(0).at("id").get<std::string>();
    } catch (...) {
        logger.exception("Failed to query local model id");
    }
    return fallback;
}

void LocalModelServer::stop() {
    {
        std::lock_guard lock(state_mutex_);
        ++pending_stops_;
        ++stop_generation_;
    }
    stop_requested_.notify_all();
    // A start in progress gives way at its next check. Do not hold the caller (the
    // UI thread, when quitting) longer than that: past the wait the child is ended
    // here, and the start cleans up whatever it still makes once it notices.
    std::unique_lock lifecycle(lifecycle_mutex_, std::defer_lock);
    lifecycle.try_lock_for(STOP_WAIT);
    stop_locked();
    {
        std::lock_guard lock(state_mutex_);
        --pending_stops_;
    }
    if (lifecycle.owns_lock()) lifecycle.unlock();
    lifecycle_changed_.notify_all();
}

void LocalModelServer::stop_locked() {
    std::shared_ptr<ServerProcess> server;
    {
        std::lock_guard lock(state_mutex_);
        server = process_;
    }
    if (server) server->stop(TERMINATE_GRACE);
    std::lock_guard lock(state_mutex_);
    // A start that came in after this one read the state keeps its own server.
    if (!server || process_ == server) {
        process_.reset();
        current_tier_.reset();
    }
}

LocalModelServer& get_local_model_server() {
    // Never destroyed: detached workers may still be inside it while the process
    // ends, and quitting stops the child explicitly before that.
    static LocalModelServer* server = new LocalModelServer();
    return *server;
}

}  // namespace velno
