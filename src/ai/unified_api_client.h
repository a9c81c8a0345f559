#pragma once
// The one AI client the rest of the program uses: picks the provider client from a
// provider id, starts the local model server on first use of a local tier, and runs
// requests either blocking or on its own pool of four threads with a result
// callback. A failure is always an absent result (or a failed reply) plus one logged
// line, never an exception; the callback gets an error text only for a request the
// client refused because it was shut down.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ai/api_provider.h"
#include "ai/local_model_server.h"
#include "ai/openai_compat_provider.h"
#include "ai/prompts.h"
#include "support/thread_pool.h"

namespace velno {

inline constexpr std::chrono::seconds UNIFIED_CLIENT_DEFAULT_TIMEOUT{30};
inline constexpr std::size_t UNIFIED_CLIENT_THREADS = 4;
// How long a worker waits for the next request before it ends. Every request opens
// its own connection, so a worker holds nothing worth keeping; a short wait spares
// starting threads during a burst of actions and leaves none behind soon after.
inline constexpr std::chrono::seconds UNIFIED_CLIENT_QUIET_LIMIT{3};

class UnifiedApiClient {
public:
    // The result (absent on failure) and an error text, which is absent but for a
    // request refused after shutdown: a caller learns of a failed request only by the
    // absent result.
    using ResultCallback =
        std::function<void(const std::optional<std::string>& result, const std::optional<std::string>& error)>;
    // The whole reply, and the same error text as above.
    using ReplyCallback = std::function<void(const ProviderReply& reply, const std::optional<std::string>& error)>;

    // `provider` is compared in lower case; an id that is not Ollama, a local tier
    // or an OpenAI-compatible cloud service gets Claude. `base_url` serves Ollama
    // only. `local_server` is the server a local tier uses; null means the
    // process-wide one (tests hand in their own).
    explicit UnifiedApiClient(std::string_view provider = "claude", std::string api_key = {},
                              std::string base_url = OLLAMA_BASE_URL, std::string model = DEFAULT_MODEL,
                              int max_tokens = MAX_OUTPUT_TOKENS,
                              std::chrono::seconds timeout = UNIFIED_CLIENT_DEFAULT_TIMEOUT,
                              LocalModelServer* local_server = nullptr);
    // Like shutdown() for the pool (submitted jobs still run to their end), but the
    // local model server is left alone.
    ~UnifiedApiClient();

    UnifiedApiClient(const UnifiedApiClient&) = delete;
    UnifiedApiClient& operator=(const UnifiedApiClient&) = delete;

    const std::string& provider() const { return provider_; }  // lower case
    const std::string& provider_name() const { return provider_name_; }
    bool needs_api_key() const { return needs_api_key_; }
    const std::string& model() const;
    int max_tokens() const;
    std::chrono::seconds timeout() const;

    // The provider client in use; null for a local tier until its server is ready.
    std::shared_ptr<const APIProvider> provider_client() const;

    // Receives the local model server's status texts while it is downloaded or
    // started, on the thread that starts it. An empty function clears it.
    void set_progress_callback(LocalModelProgress callback);

    // The callback of jobs submitted from now on. A job already submitted keeps
    // reporting to the callback that was set when it was submitted.
    void set_callback(ResultCallback callback);

    // Blocking, on the caller's thread. For a local tier that is not ready yet this
    // first starts the local model server (downloads included). A server that cannot
    // be started is a failed reply.
    ProviderReply ask(std::string_view text, std::string_view system_prompt, const RequestLimits& limits = {});
    // ask() for the callers that only take an answer as it is: absent for a failure,
    // an empty answer and an answer cut off at the output limit.
    std::optional<std::string> transform(std::string_view text, std::string_view system_prompt);
    std::optional<std::string> proofread(std::string_view text);

    // Runs transform() on the pool and hands the result to the callback, on the
    // pool thread. A blank text is ignored: nothing runs and no callback is called.
    // After shutdown() nothing runs and the callback is called at once, on this
    // thread, with an error.
    void transform_async(std::string text, std::string system_prompt);
    void proofread_async(std::string text);
    // Like transform_async, with the whole reply handed to `on_reply` (not to the
    // callback set with set_callback).
    void ask_async(std::string text, std::string system_prompt, RequestLimits limits, ReplyCallback on_reply);

    // Takes no new jobs from now on, without waiting for the submitted ones (they
    // still run and call their callbacks), then stops the local model server,
    // whichever provider this client has: it may have been started for this
    // client's predecessor or by the Models page, and nothing else would stop it.
    void shutdown();

private:
    struct State;

    // Runs ask() on the pool and hands its reply to `deliver`; after shutdown() calls
    // `deliver` at once with a failed reply and the error.
    void submit(std::string text, std::string system_prompt, RequestLimits limits, ReplyCallback deliver);

    std::string provider_;
    std::string provider_name_;
    bool needs_api_key_ = false;
    // What the pool's jobs need; they co-own it, so the client may be destroyed
    // while its jobs still run.
    std::shared_ptr<State> state_;
    mutable std::mutex callback_mutex_;
    ResultCallback callback_;
    ThreadPool pool_;
};

}  // namespace velno
