#include "ai/unified_api_client.h"

#include <cctype>
#include <exception>
#include <thread>

#include "ai/claude_provider.h"
#include "ai/local_model_tiers.h"
#include "store/i18n.h"
#include "support/logger.h"
#include "support/unicode_text.h"

namespace velno {
namespace {

const Logger logger("velno.api_client");

// How long a failed local request watches for its server's end.
constexpr auto DEAD_SERVER_WATCH = std::chrono::seconds(1);

// The error a request gets when its client no longer takes any.
constexpr const char* SHUT_DOWN_ERROR = translatable("this AI client has been shut down");

// "openai" -> "Openai": what history entries record as the provider.
std::string capitalised(std::string_view lower_id) {
    std::string out(lower_id);
    if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

std::string failure_text(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

struct UnifiedApiClient::State {
    std::string provider;
    std::string model;
    int max_tokens;
    std::chrono::seconds timeout;
    LocalModelServer* local_server;  // null: the process-wide one

    std::mutex mutex;  // guards the two below; never held while calling out
    std::shared_ptr<const APIProvider> client;
    LocalModelProgress progress;

    LocalModelServer& server() const { return local_server ? *local_server : get_local_model_server(); }

    std::shared_ptr<const APIProvider> current_client() {
        std::lock_guard lock(mutex);
        return client;
    }

    // Starts the local model server for this tier and binds a client to it. Two
    // jobs may get here together; the server runs one start at a time and the
    // second returns at once, and the first client bound is the one kept.
    std::shared_ptr<const APIProvider> make_local_client_ready() {
        LocalModelProgress report;
        {
            std::lock_guard lock(mutex);
            report = progress;
        }
        LocalModelServer& local = server();
        local.ensure_running(provider, report);
        auto ready = std::make_shared<const OpenAICompatProvider>(local.base_url(), local.get_model_id(),
                                                                  std::string(), max_tokens, timeout);
        std::lock_guard lock(mutex);
        if (!client) client = std::move(ready);
        return client;
    }

    ProviderReply ask(std::string_view text, std::string_view system_prompt, const RequestLimits& limits) {
        // The provider would fail anyway; this spares a local tier a server start
        // (possibly with downloads) for nothing.
        if (is_blank(text)) return ProviderReply::failed(ProviderReply::Failure::Failed, model);
        std::shared_ptr<const APIProvider> provider_client = current_client();
        if (provider_client && !bound_server_still_answers(provider_client)) provider_client.reset();
        if (!provider_client) {
            try {
                provider_client = make_local_client_ready();
            } catch (...) {
                logger.error("Failed to start local model: {}", failure_text(std::current_exception()));
                return ProviderReply::failed(ProviderReply::Failure::Failed, model);
            }
        }
        ProviderReply reply = ProviderReply::failed(ProviderReply::Failure::Failed, model);
        try {
            reply = provider_client->ask(text, system_prompt, limits);
        } catch (...) {
            // The providers catch their own failures; this only keeps a surprise
            // (out of memory) from reaching the caller.
            logger.exception("AI request failed");
        }
        // A server that answered, even with nothing, is alive.
        if (reply.failure != ProviderReply::Failure::None) forget_a_dead_local_server(provider_client);
        return reply;
    }

    // The text of a local tier goes only to the server this program started. One that
    // was killed leaves its port to whoever takes it next, and a program of the same
    // user may listen beside a live one: either would receive the text and have its
    // answer pasted. Such a client is unbound, so that the request starts the server
    // again or fails.
    bool bound_server_still_answers(const std::shared_ptr<const APIProvider>& bound) {
        if (!find_local_model_tier(provider) || server().is_running_for(provider)) return true;
        std::lock_guard lock(mutex);
        if (client == bound) {
            client.reset();
            logger.warning(
                "The local model server has ended or shares its port with another program; starting it again");
        }
        return false;
    }

    // A local server that ended (it crashed, or was killed) would fail every later
    // request at the address the client is bound to; unbinding it lets the next
    // request start the server again. A server that dies closes its connections a
    // moment before it can be seen to have ended, hence the short watch.
    void forget_a_dead_local_server(const std::shared_ptr<const APIProvider>& failed) {
        if (!failed || !find_local_model_tier(provider)) return;
        LocalModelServer& local = server();
        const auto watch_until = std::chrono::steady_clock::now() + DEAD_SERVER_WATCH;
        while (local.is_running_for(provider)) {
            if (std::chrono::steady_clock::now() >= watch_until) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::lock_guard lock(mutex);
        if (client != failed) return;  // another job has already done so
        client.reset();
        logger.warning("The local model server is no longer running; the next request starts it again");
    }
};

UnifiedApiClient::UnifiedApiClient(std::string_view provider, std::string api_key, std::string base_url,
                                   std::string model, int max_tokens, std::chrono::seconds timeout,
                                   LocalModelServer* local_server)
    : provider_(ascii_lower(provider)),
      state_(std::make_shared<State>()),
      pool_(UNIFIED_CLIENT_THREADS, UNIFIED_CLIENT_QUIET_LIMIT) {
    state_->provider = provider_;
    state_->model = std::move(model);
    state_->max_tokens = max_tokens;
    state_->timeout = timeout;
    state_->local_server = local_server;

    if (provider_ == "ollama") {
        state_->client = std::make_shared<const OllamaProvider>(std::move(base_url), state_->model, std::string(),
                                                                max_tokens, timeout);
        provider_name_ = "Ollama";
        needs_api_key_ = false;
    } else if (const LocalModelTier* tier = find_local_model_tier(provider_)) {
        // No client until the first request has started the server.
        provider_name_ = tier->display_name;
        needs_api_key_ = false;
    } else if (const CloudProviderPreset* preset = find_cloud_provider_preset(provider_)) {
        state_->client = std::make_shared<const OpenAICompatProvider>(cloud_provider_base_url(*preset), state_->model,
                                                                      std::move(api_key), max_tokens, timeout,
                                                                      preset->token_limit);
        provider_name_ = capitalised(provider_);
        needs_api_key_ = true;
    } else {
        state_->client = std::make_shared<const ClaudeProvider>(std::move(api_key), state_->model, max_tokens, timeout);
        provider_name_ = "Claude";
        needs_api_key_ = true;
    }
}

UnifiedApiClient::~UnifiedApiClient() = default;

const std::string& UnifiedApiClient::model() const { return state_->model; }
int UnifiedApiClient::max_tokens() const { return state_->max_tokens; }
std::chrono::seconds UnifiedApiClient::timeout() const { return state_->timeout; }

std::shared_ptr<const APIProvider> UnifiedApiClient::provider_client() const { return state_->current_client(); }

void UnifiedApiClient::set_progress_callback(LocalModelProgress callback) {
    std::lock_guard lock(state_->mutex);
    state_->progress = std::move(callback);
}

void UnifiedApiClient::set_callback(ResultCallback callback) {
    std::lock_guard lock(callback_mutex_);
    callback_ = std::move(callback);
}

ProviderReply UnifiedApiClient::ask(std::string_view text, std::string_view system_prompt, const RequestLimits& limits) {
    return state_->ask(text, system_prompt, limits);
}

std::optional<std::string> UnifiedApiClient::transform(std::string_view text, std::string_view system_prompt) {
    return ask(text, system_prompt).usable_text();
}

std::optional<std::string> UnifiedApiClient::proofread(std::string_view text) {
    return transform(text, PROOFREADER_SYSTEM_PROMPT);
}

void UnifiedApiClient::transform_async(std::string text, std::string system_prompt) {
    if (is_blank(text)) return;
    ResultCallback callback;
    {
        std::lock_guard lock(callback_mutex_);
        callback = callback_;
    }
    ReplyCallback deliver;
    if (callback)
        deliver = [callback](const ProviderReply& reply, const std::optional<std::string>& error) {
            callback(reply.usable_text(), error);
        };
    submit(std::move(text), std::move(system_prompt), {}, std::move(deliver));
}

void UnifiedApiClient::proofread_async(std::string text) {
    transform_async(std::move(text), PROOFREADER_SYSTEM_PROMPT);
}

void UnifiedApiClient::ask_async(std::string text, std::string system_prompt, RequestLimits limits,
                                 ReplyCallback on_reply) {
    if (is_blank(text)) return;
    submit(std::move(text), std::move(system_prompt), limits, std::move(on_reply));
}

void UnifiedApiClient::submit(std::string text, std::string system_prompt, RequestLimits limits,
                              ReplyCallback deliver) {
    // The callback is copied, not moved: a refused job must still be able to call it.
    const bool queued = pool_.submit([state = state_, deliver, limits, text = std::move(text),
                                      system_prompt = std::move(system_prompt)] {
        const ProviderReply reply = state->ask(text, system_prompt, limits);
        if (!deliver) return;
        try {
            deliver(reply, std::nullopt);
        } catch (...) {
            logger.exception("Callback error");
        }
    });
    if (queued) return;
    logger.warning("Request ignored: {}", SHUT_DOWN_ERROR);
    // The caller waits for an answer that would never come otherwise.
    if (deliver) {
        try {
            deliver(ProviderReply::failed(ProviderReply::Failure::Failed, state_->model), std::string(SHUT_DOWN_ERROR));
        } catch (...) {
            logger.exception("Callback error");
        }
    }
}

void UnifiedApiClient::shutdown() {
    pool_.shutdown();
    try {
        state_->server().stop();
    } catch (...) {
        logger.exception("Error stopping local model server");
    }
}

}  // namespace velno
