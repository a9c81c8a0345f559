#pragma once
// The one AI operation every provider client offers: a text and a system prompt in,
// the provider's reply out. Failures are logged by the provider that met them and
// never thrown to the caller.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "ai/provider_reply.h"

namespace velno {

class APIProvider {
public:
    virtual ~APIProvider() = default;

    // The whole reply: the answer, whether it was cut off at the output limit, or
    // why there is none. A blank text makes no request and fails without a log line;
    // any other failure is logged as one ERROR line, an answer cut off as one WARNING
    // line. Safe to call from several threads at once.
    virtual ProviderReply ask(std::string_view text, std::string_view system_prompt,
                              const RequestLimits& limits = {}) const = 0;

    // Only an answer to use as it is: absent for a failure, an empty answer and an
    // answer cut off at the output limit.
    std::optional<std::string> transform(std::string_view text, std::string_view system_prompt) const;
    // transform() with the proofreading prompt.
    std::optional<std::string> proofread(std::string_view text) const;

protected:
    APIProvider() = default;
    APIProvider(const APIProvider&) = default;
    APIProvider& operator=(const APIProvider&) = default;
};


// `text` with every occurrence of `secret` blanked out. Failure texts pass through
// this before they are logged: a server may quote the key it was sent (some echo
// the Authorization header in their error body), and the key must never reach a
// log line.
std::string without_secret(std::string text, std::string_view secret);

// The failure text of an error status: the status, where the request went
// (`where`, already printable) and the start of the body the server sent.
std::string http_status_failure(long status, std::string_view url, std::string_view body);

// The limit of a whole provider request: one time-out to connect and one for the
// answer. The per-wait time-outs alone would let a server that sends a byte now and
// then hold the request (and a worker thread) for ever.
inline std::chrono::milliseconds provider_request_limit(std::chrono::milliseconds connect_timeout,
                                                        std::chrono::milliseconds read_timeout) {
    return connect_timeout + read_timeout;
}

// The finish reasons that say an answer stopped at the output limit: OpenAI-compatible
// "length", the Messages API's "max_tokens" and "model_context_window_exceeded".
bool is_cut_off_reason(std::string_view reason);

// What a reply body holds: its text as sent (absent when the service sent none) and
// whether it stopped at the output limit.
struct ReplyContent {
    std::optional<std::string> text;
    bool cut_off = false;
};

// The WARNING line of an answer that stopped at the output limit.
void log_cut_off_answer(std::string_view model, int max_tokens);

// `base` without the slashes at its end, so a path can be appended with one.
std::string without_trailing_slashes(std::string base);

}  // namespace velno
