#pragma once
// Claude through the Anthropic Messages API, spoken directly over HTTP.

#include <chrono>
#include <string>

#include "ai/api_provider.h"
#include "ai/prompts.h"

namespace velno {

// The public API host; VELNO_ANTHROPIC_BASE_URL replaces it (tests point it at a
// stand-in on 127.0.0.1).
inline constexpr const char* ANTHROPIC_BASE_URL = "https://api.anthropic.com";
inline constexpr const char* ANTHROPIC_BASE_URL_ENV = "VELNO_ANTHROPIC_BASE_URL";
// The API version this client's request and reply handling is written against.
inline constexpr const char* ANTHROPIC_VERSION = "2023-06-01";
inline constexpr std::chrono::seconds CLAUDE_DEFAULT_TIMEOUT{30};

// The text blocks of a Messages reply body, in order, joined and trimmed, and whether
// its stop reason is the output limit. Throws a std::runtime_error naming `where` (the
// request) when the body is not JSON or not shaped as the Messages API documents.
ReplyContent claude_reply_content(const std::string& where, const std::string& body);

class ClaudeProvider : public APIProvider {
public:
    explicit ClaudeProvider(std::string api_key, std::string model = DEFAULT_MODEL,
                            int max_tokens = MAX_OUTPUT_TOKENS,
                            std::chrono::seconds timeout = CLAUDE_DEFAULT_TIMEOUT);

    // One POST to <base>/v1/messages; the reply's text blocks joined and trimmed.
    // The request is not retried: the hotkey actions wait a fixed time for the
    // result, and a retry would only eat into it. A reply without text that was not
    // cut off is a failure.
    ProviderReply ask(std::string_view text, std::string_view system_prompt,
                      const RequestLimits& limits = {}) const override;

    const std::string& api_key() const { return api_key_; }
    const std::string& model() const { return model_; }
    int max_tokens() const { return max_tokens_; }
    std::chrono::seconds timeout() const { return timeout_; }

private:
    std::string api_key_;
    std::string model_;
    int max_tokens_;
    std::chrono::seconds timeout_;
};

}  // namespace velno
