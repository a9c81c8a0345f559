#include "ai/local_model_server.h"

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <thread>
#include <condition_variable>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ai/llama_release.h"
#include "ai/local_model_tiers.h"
#include "store/paths.h"
#include "support/archive_extract.h"
#include "support/atomic_file.h"
#include "support/child_process.h"
#include "support/http_client.h"
#include "support/logger.h"
#include "support/os.h"
#include "support/sha256.h"

namespace velno {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const Logger logger("velno.local_model");

constexpr auto RELEASE_QUERY_TIMEOUT = 15s;
constexpr auto DOWNLOAD_TIMEOUT = 60s;
constexpr auto MODEL_ID_TIMEOUT = 5s;
constexpr auto READY_QUERY_TIMEOUT = 3s;
constexpr auto PORT_PROBE_TIMEOUT = 500ms;
constexpr auto POLL_INTERVAL = 1s;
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

void throw_if(const Cancelled& cancelled) {
    if (cancelled && cancelled()) throw StartCancelled();
}

void report(const LocalModelProgress& progress, const std::string& text) {
    logger.info("{}", text);
    if (!progress) return;
    try {
        progress(text);
    } catch (...) {
        logger.exception("Progress callback error");
    }
}

void remove_llama_dir() {
    std::error_code ec;
    fs::remove_all(get_llama_dir(), ec);
    if (ec) logger.warning("Could not remove {} completely: {}", get_llama_dir().string(), ec.message());
}

// The first regular file called `name` anywhere below `root`. Links are neither
// followed into other folders nor taken: moved up a level, a relative link would
// point somewhere else.
std::optional<fs::path> find_file_below(const fs::path& root, const std::string& name) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->path().filename() == name && it->symlink_status(type_ec).type() == fs::file_type::regular)
            return it->path();
    }
    return std::nullopt;
}

// Release archives usually hold everything in one folder (build/bin/ or
// llama-<tag>/); the program expects the executable and its libraries directly in
// the llama folder.
void flatten_into(const fs::path& llama_dir, const fs::path& executable_holder) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(executable_holder)) entries.push_back(entry.path());
    for (const auto& entry : entries) {
        const fs::path target = llama_dir / entry.filename();
        std::error_code ec;
        if (fs::exists(fs::symlink_status(target, ec))) continue;
        fs::rename(entry, target, ec);
        if (ec) logger.warning("Could not move {} into {}: {}", entry.string(), llama_dir.string(), ec.message());
    }
}

// Reports "Downloading llama.cpp... N%" once per whole-number change.
class PercentReporter {
public:
    explicit PercentReporter(const LocalModelProgress& progress) : progress_(progress) {}
    void update(std::uint64_t written, std::optional<std::uint64_t> total) {
        if (!total || *total == 0) return;
        const auto percent = static_cast<int>(std::min<std::uint64_t>(written, *total) * 100 / *total);
        if (percent == last_) return;
        last_ = percent;
        report(progress_, "Downloading llama.cpp... " + std::to_string(percent) + "%");
    }

private:
    const LocalModelProgress& progress_;
    int last_ = -1;
};

// Installs a build; every wait in it ends early once `cancelled` says so.
bool install_build(const LocalModelProgress& progress, bool force_cpu, const Cancelled& cancelled) {
    const fs::path llama_dir = get_llama_dir();
    const fs::path executable = get_server_binary_path();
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

    report(progress, "Checking for the latest llama.cpp release...");
    HttpClient http;
    HttpOptions query_options;
    query_options.connect_timeout = RELEASE_QUERY_TIMEOUT;
    query_options.read_timeout = RELEASE_QUERY_TIMEOUT;
    query_options.total_timeout = RELEASE_QUERY_TIMEOUT;
    query_options.headers = {{"X-GitHub-Api-Version", "2022-11-28"}};
    query_options.cancelled = cancelled;
    const nlohmann::json release = http.get_json(latest_release_url(), query_options);

    const Os os = current_os();
    const ReleaseAsset asset = choose_release_asset(release, os, current_machine_name(), force_cpu);
    throw_if(cancelled);

    if (std::string error; !ensure_config_dir(&error))
        throw LocalModelError("Could not create the llama.cpp folder: " + error);
    fs::create_directories(llama_dir);
    const fs::path archive = llama_dir / asset.name;
    report(progress, "Downloading " + asset.name + "...");
    HttpOptions download_options;
    download_options.connect_timeout = DOWNLOAD_TIMEOUT;
    download_options.read_timeout = DOWNLOAD_TIMEOUT;
    download_options.cancelled = cancelled;
    PercentReporter percent(progress);
    http.download(
        asset.url, archive, [&](std::uint64_t written, std::optional<std::uint64_t> total) { percent.update(written, total); },
        download_options);
    if (cancelled && cancelled()) {
        fs::remove(archive, ec);
        throw StartCancelled();
    }

    // The archive is checked before anything in it reaches the disk, so a
    // tampered download never lands as an executable program.
    if (asset.sha256) {
        std::string actual;
        try {
            actual = sha256_file(archive);
        } catch (...) {
            fs::remove(archive, ec);
            throw;
        }
        if (actual != *asset.sha256) {
            fs::remove(archive, ec);
            throw LocalModelError("Checksum mismatch for " + asset.name + ": the release lists sha256:" +
                                  *asset.sha256 + ", the download has sha256:" + actual);
        }
    }

    report(progress, "Extracting llama.cpp...");
    try {
        // The extractor tells zip from tar (and the tar compression) by content.
        extract_archive(archive, llama_dir);
    } catch (...) {
        fs::remove(archive, ec);
        throw;
    }
    fs::remove(archive, ec);

    if (!fs::exists(executable, ec)) {
        if (auto found = find_file_below(llama_dir, executable.filename().string())) flatten_into(llama_dir, found->parent_path());
    }
    if (!fs::exists(executable, ec))
        throw LocalModelError("llama.cpp archive extracted but llama-server binary not found");

    if (os != Os::Windows)
        fs::permissions(executable, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);

    std::string error;
    if (!write_file_atomically(llama_dir / (asset.gpu ? GPU_MARKER : CPU_MARKER), "", &error))
        throw LocalModelError("Could not write the llama.cpp build marker: " + error);
    report(progress, asset.gpu ? "llama.cpp installed (GPU-accelerated)." : "llama.cpp installed.");
    return asset.gpu;
}

// Whether something accepts TCP connections on 127.0.0.1:`port` within `limit`.
bool port_accepts(int port, std::chrono::milliseconds limit) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool open = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        open = true;
    } else if (errno == EINPROGRESS) {
        pollfd entry{fd, POLLOUT, 0};
        if (::poll(&entry, 1, static_cast<int>(limit.count())) == 1) {
            int error = 0;
            socklen_t length = sizeof error;
            open = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    ::close(fd);
    return open;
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

// The server we run, and the process that runs it, in a file beside the server: a
// later start can tell a server that an ended run left behind from someone else's.
fs::path server_pid_file() { return get_llama_dir() / "llama-server.pid"; }

struct ServerPids {
    int server_pid = 0;
    int owner_pid = 0;
};

std::optional<ServerPids> read_server_pid_file() {
    const auto text = read_whole_file(server_pid_file());
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    ServerPids pids;
    if (!(in >> pids.server_pid >> pids.owner_pid)) return std::nullopt;
    return pids;
}

void write_server_pid_file(int server_pid) {
    std::string error;
    if (!write_file_atomically(server_pid_file(),
                               std::to_string(server_pid) + " " + std::to_string(this_process_id()) + "\n", &error))
        logger.warning("Could not note the llama-server process: {}", error);
}

void remove_server_pid_file(int server_pid) {
    const auto pids = read_server_pid_file();
    if (!pids || pids->server_pid != server_pid) return;
    std::error_code ec;
    fs::remove(server_pid_file(), ec);
}

bool runs_our_server(int pid) {
    const auto executable = process_executable(pid);
    if (!executable) return false;
    std::error_code ec;
    return fs::weakly_canonical(*executable, ec) == fs::weakly_canonical(get_server_binary_path(), ec);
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

fs::path get_local_model_cache_dir() { return home_dir() / ".cache" / "huggingface" / "hub"; }

bool is_tier_downloaded(std::string_view tier_id) {
    const LocalModelTier* tier = find_local_model_tier(tier_id);
    if (!tier) return false;
    const std::string_view ref = tier->hf_ref;
    const auto colon = ref.find(':');
    std::string repository(ref.substr(0, colon));
    const std::string tag = colon == std::string_view::npos ? std::string() : std::string(ref.substr(colon + 1));
    std::string folder = "models--";
    for (char c : repository) {
        if (c == '/')
            folder += "--";
        else
            folder += c;
    }
    const fs::path root = get_local_model_cache_dir() / folder;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return false;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) continue;
        const std::string name = it->path().filename().string();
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
    std::shared_ptr<ChildProcess> child;
    {
        std::lock_guard lock(state_mutex_);
        if (!process_ || !current_tier_ || *current_tier_ != tier_id) return false;
        child = process_;
    }
    return child->running();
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
    } catch (const HttpError& e) {
        if (e.kind() == HttpError::Kind::Cancelled) throw StartCancelled();
        throw;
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

void LocalModelServer::take_over_port() {
    if (!port_accepts(port_, PORT_PROBE_TIMEOUT)) return;
    // Something answers on our port already. A server of ours that a run which did
    // not end cleanly left behind is ended; otherwise the server we start would fail
    // to listen while the other one answered in its place.
    if (const auto stale = read_server_pid_file()) {
        const bool ours = stale->server_pid > 0 && process_gone(stale->owner_pid) && runs_our_server(stale->server_pid);
        if (ours) {
            logger.warning("Stopping a llama-server an earlier run left behind (pid {})", stale->server_pid);
            end_process(stale->server_pid, TERMINATE_GRACE);
            std::error_code ec;
            fs::remove(server_pid_file(), ec);
            for (int i = 0; i < 50 && port_accepts(port_, PORT_PROBE_TIMEOUT); ++i) std::this_thread::sleep_for(100ms);
        }
    }
    if (port_accepts(port_, PORT_PROBE_TIMEOUT))
        throw LocalModelError("Port " + std::to_string(port_) + " is in use by another program");
}

void LocalModelServer::launch_and_wait(const std::string& hf_ref, bool gpu_build, const LocalModelProgress& progress,
                                       std::uint64_t generation) {
    const Cancelled cancelled = cancellation_since(generation);
    report(progress, STARTING_TEXT);
    take_over_port();

    std::vector<std::string> args{"-hf", hf_ref, "--host", LOCAL_MODEL_HOST, "--port", std::to_string(port_)};
    if (gpu_build) {
        // Offload every layer to the GPU.
        args.push_back("-ngl");
        args.push_back("999");
    }
    ChildProcessOptions options;
    options.working_dir = get_llama_dir();
    options.output = ChildProcessOptions::Output::Discard;
    options.env = server_environment();
    // A server that outlived us would hold the port and several gigabytes of memory.
    options.end_with_parent = true;
    std::shared_ptr<ChildProcess> child;
    try {
        child = ChildProcess::start(get_server_binary_path().string(), args, options);
    } catch (const ChildProcessError& e) {
        throw LocalModelError(std::string("Could not start llama-server: ") + e.what());
    }
    {
        std::lock_guard lock(state_mutex_);
        process_ = child;
    }
    write_server_pid_file(child->pid());

    HttpClient http;
    HttpOptions ready_options;
    ready_options.connect_timeout = READY_QUERY_TIMEOUT;
    ready_options.read_timeout = READY_QUERY_TIMEOUT;
    ready_options.total_timeout = READY_QUERY_TIMEOUT;
    ready_options.cancelled = cancelled;
    const auto ended_early = [&] {
        // A stop that ended the child is no failure of the build.
        if (cancelled()) {
            stop_locked();
            throw StartCancelled();
        }
        if (auto status = child->wait_for(0ms)) {
            stop_locked();
            throw StartFailure("llama-server exited unexpectedly during startup (exit code " + std::to_string(*status) +
                               ")");
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + start_limit_;
    while (std::chrono::steady_clock::now() < deadline) {
        ended_early();
        if (port_accepts(port_, PORT_PROBE_TIMEOUT)) {
            bool answered = false;
            try {
                answered = http.get(base_url() + "/models", ready_options).status == 200;
            } catch (...) {
                // Not answering yet; the next round asks again.
            }
            if (answered) {
                // The answer must have come from our child, not from something that
                // took the port while it was starting.
                ended_early();
                report(progress, "Local model ready.");
                return;
            }
        }
        std::unique_lock lock(state_mutex_);
        stop_requested_.wait_for(lock, POLL_INTERVAL, [&] { return stop_generation_ != generation; });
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
    std::shared_ptr<ChildProcess> child;
    {
        std::lock_guard lock(state_mutex_);
        child = process_;
    }
    if (child) {
        try {
            child->terminate();
            if (!child->wait_for(TERMINATE_GRACE)) throw LocalModelError("llama-server did not end after 5 s");
        } catch (...) {
            try {
                child->kill();
                // Reaped, so the port is free once stop returns.
                child->wait_for(TERMINATE_GRACE);
            } catch (...) {
            }
        }
    }
    std::lock_guard lock(state_mutex_);
    if (child && process_ == child) {
        remove_server_pid_file(child->pid());
        process_.reset();
        current_tier_.reset();
    } else if (!child) {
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
