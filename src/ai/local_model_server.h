#pragma once
// The local provider tiers run on a llama.cpp `llama-server` that the program
// installs from a GitHub release and starts on a loopback port; llama-server pulls
// the tier's GGUF model from Hugging Face itself. One LocalModelServer per process
// owns that one child process.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/release_install.h"

namespace velno {

class ServerProcess;

// Receives each status text while llama.cpp is installed or the server starts. A
// text with a percentage ends with " <n>%"; a finished start contains "ready".
// Runs on the thread doing the work.
using LocalModelProgress = std::function<void(const std::string& status)>;

// A failed install or start; what() is the readable reason.
class LocalModelError : public InstallError {
public:
    using InstallError::InstallError;
};

inline constexpr const char* LOCAL_MODEL_HOST = "127.0.0.1";
inline constexpr int LOCAL_MODEL_PORT = 8091;
inline constexpr std::chrono::seconds LOCAL_MODEL_START_LIMIT{300};

// "http://127.0.0.1:<port>/v1": what the OpenAI-compatible client talks to.
std::string local_model_base_url(int port = LOCAL_MODEL_PORT);

// `llama` in the configuration folder: the extracted release and its build marker.
std::filesystem::path get_llama_dir();
// llama-server.exe on Windows, llama-server elsewhere, inside get_llama_dir().
std::filesystem::path get_server_binary_path();
bool is_server_binary_installed();

// Where llama-server keeps what -hf downloaded: LLAMA_CACHE, HF_HUB_CACHE,
// HUGGINGFACE_HUB_CACHE, $HF_HOME/hub or $XDG_CACHE_HOME/huggingface/hub, the first
// one set, else ~/.cache/huggingface/hub.
std::filesystem::path get_local_model_cache_dir();
// Whether the tier's model file is in the cache. Starts and downloads nothing;
// false for an id that is not a local tier.
bool is_tier_downloaded(std::string_view tier_id);

// Makes sure a llama.cpp build is installed (downloading the latest release when
// none, or not the wanted one, is) and returns true when the installed build is a
// GPU build. Throws LocalModelError (or HttpError / ArchiveError from the
// download and extraction) with a readable message.
bool download_server_binary(const LocalModelProgress& progress = {}, bool force_cpu = false);

class LocalModelServer {
public:
    // The program uses the defaults; tests pass another port and a shorter limit. The
    // limit is for a start that shows no progress: one whose model download still
    // grows is waited for.
    explicit LocalModelServer(int port = LOCAL_MODEL_PORT,
                              std::chrono::milliseconds start_limit = LOCAL_MODEL_START_LIMIT);
    ~LocalModelServer();  // stops a server that still runs

    LocalModelServer(const LocalModelServer&) = delete;
    LocalModelServer& operator=(const LocalModelServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const { return local_model_base_url(port_); }

    // True when a start for this tier completed and its child still runs and alone
    // listens on the port: a request then reaches the server this program started.
    bool is_running_for(std::string_view tier_id);

    // Blocks until llama-server answers with the tier's model: installs llama.cpp
    // when needed, stops a server of another tier, falls back once from a GPU build
    // that will not start to the CPU build. Throws a std::exception whose what() is
    // the reason when it cannot (LocalModelError; HttpError or ArchiveError from the
    // install). Safe to call from several threads: starts and stops run one at a time.
    void ensure_running(std::string_view tier_id, const LocalModelProgress& progress = {});

    // The model id for chat completions: the first entry of GET /v1/models, or the
    // current tier's hf_ref when that fails ("" without a current tier).
    std::string get_model_id();

    // Terminates the child (killed after 5 s) and forgets it and the current tier.
    // Does nothing without a child. A start in progress on another thread is
    // cancelled (its ensure_running fails); stop waits about a second for it to give
    // way, never for a download or a server start to finish.
    void stop();

private:
    void stop_locked();
    void launch_and_wait(const std::string& hf_ref, bool gpu_build, const LocalModelProgress& progress,
                         std::uint64_t generation);
    // True from the first stop() after `generation` on.
    std::function<bool()> cancellation_since(std::uint64_t generation);

    const int port_;
    const std::chrono::milliseconds start_limit_;

    // Held for the whole of ensure_running and (when it gets it within a second) of
    // stop, so no two starts overlap. A stop cancels a start in progress (the start
    // then fails) rather than waiting minutes behind it.
    std::timed_mutex lifecycle_mutex_;
    std::condition_variable_any lifecycle_changed_;  // with lifecycle_mutex_: a stop finished
    // Guards the fields below; quick readers (is_running_for, get_model_id) take
    // only this one and never wait behind a start.
    std::mutex state_mutex_;
    std::condition_variable stop_requested_;  // with state_mutex_: wakes a start's poll
    std::shared_ptr<ServerProcess> process_;
    std::optional<std::string> current_tier_;
    std::uint64_t stop_generation_ = 0;  // counts stop() calls; a start notes it when it begins
    int pending_stops_ = 0;              // stop() calls waiting for lifecycle_mutex_
};

// The process-wide server, created on first call.
LocalModelServer& get_local_model_server();

}  // namespace velno
