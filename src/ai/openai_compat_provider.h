#pragma once
// Every provider but Claude speaks the OpenAI chat-completions API: OpenAI, Gemini
// and Grok in the cloud, a local Ollama server and the program's own llama-server.

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "ai/api_provider.h"
#include "ai/prompts.h"

namespace velno {

// Ollama's OpenAI-compatible endpoint on this machine.
inline constexpr const char* OLLAMA_BASE_URL = "http://127.0.0.1:11434/v1";
inline constexpr std::chrono::seconds OPENAI_COMPAT_DEFAULT_TIMEOUT{60};

// The request member that carries the response-length cap. OpenAI's current models
// refuse "max_tokens" and take "max_completion_tokens"; the other services, Ollama
// and llama-server take "max_tokens".
enum class TokenLimitMember { MaxTokens, MaxCompletionTokens };

// A cloud service that speaks the OpenAI-compatible API: its public base URL, the
// environment variable that replaces it (tests point it at a stand-in) and the
// member its cap goes in.
struct CloudProviderPreset {
    const char* id;
    const char* base_url;
    const char* base_url_env;
    TokenLimitMember token_limit;
};

// openai, gemini, grok.
extern const std::array<CloudProviderPreset, 3> CLOUD_PROVIDER_PRESETS;

// The preset of a (lower-case) provider id, or null.
const CloudProviderPreset* find_cloud_provider_preset(std::string_view id);
// The preset's base URL, or its environment override when that is set.
std::string cloud_provider_base_url(const CloudProviderPreset& preset);

// The first choice of a chat-completions reply body: its content as sent (absent when
// the server answered with nothing: no choices, null content) and whether its finish
// reason is the output limit. Throws a std::runtime_error naming `where` (the request)
// when the body is not JSON or not shaped as the API documents.
ReplyContent openai_first_choice(const std::string& where, const std::string& body);

class OpenAICompatProvider : public APIProvider {
public:
    // Trailing slashes of `base_url` are dropped. An empty key sends no
    // Authorization header at all (Ollama and llama-server need none).
    explicit OpenAICompatProvider(std::string base_url = OLLAMA_BASE_URL, std::string model = OLLAMA_DEFAULT_MODEL,
                                  std::string api_key = {}, int max_tokens = MAX_OUTPUT_TOKENS,
                                  std::chrono::seconds timeout = OPENAI_COMPAT_DEFAULT_TIMEOUT,
                                  TokenLimitMember token_limit = TokenLimitMember::MaxTokens);

    // One POST to <base_url>/chat/completions; the first choice's content, trimmed.
    // Redirects are followed; the key goes only to the origin of `base_url`.
    // An empty reply (no choices, null or blank content) is an answer without text
    // and without a log line: pasting nothing would wipe out the user's selection.
    ProviderReply ask(std::string_view text, std::string_view system_prompt,
                      const RequestLimits& limits = {}) const override;

    const std::string& base_url() const { return base_url_; }
    const std::string& model() const { return model_; }
    const std::string& api_key() const { return api_key_; }
    int max_tokens() const { return max_tokens_; }
    std::chrono::seconds timeout() const { return timeout_; }
    TokenLimitMember token_limit() const { return token_limit_; }

private:
    std::string base_url_;
    std::string model_;
    std::string api_key_;
    int max_tokens_;
    std::chrono::seconds timeout_;
    TokenLimitMember token_limit_;
};

// The client of the `ollama` provider; nothing of its own.
using OllamaProvider = OpenAICompatProvider;

}  // namespace velno
