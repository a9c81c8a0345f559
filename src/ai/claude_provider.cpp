#include "ai/claude_provider.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/unicode_text.h"
#include "support/http_client.h"
#include "support/http_redaction.h"
#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.api_client");

using Json = nlohmann::ordered_json;

// An error status, or a reply that is not what the Messages API documents.
class CallFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string messages_url() {
    return without_trailing_slashes(service_base(ANTHROPIC_BASE_URL_ENV, ANTHROPIC_BASE_URL)) + "/v1/messages";
}

}  // namespace

ReplyContent claude_reply_content(const std::string& where, const std::string& body) {
    const std::optional<Json> parsed = parse_bounded_json<Json>(body, JSON_REPLY_LIMITS);
    if (!parsed) throw CallFailure("Expected JSON from " + where + ", got: " + message_excerpt(body));
    const Json& reply = *parsed;
    if (!reply.is_object() || !reply.contains("content") || !reply["content"].is_array())
        throw CallFailure("The reply from " + where + " has no content blocks");
    std::string text;
    for (const Json& block : reply["content"]) {
        if (!block.is_object())
            throw CallFailure("The reply from " + where + " has a content block that is not an object");
        if (block.value("type", "") != "text") continue;
        const auto it = block.find("text");
        if (it == block.end() || !it->is_string())
            throw CallFailure("The reply from " + where + " has a text block without text");
        text += it->get<std::string>();
    }
    const auto stop_reason = reply.find("stop_reason");
    const bool cut_off =
        stop_reason != reply.end() && stop_reason->is_string() && is_cut_off_reason(stop_reason->get<std::string>());
    return {std::string(trim_white_space(text)), cut_off};
}

ClaudeProvider::ClaudeProvider(std::string api_key, std::string model, int max_tokens, std::chrono::seconds timeout)
    : api_key_(std::move(api_key)), model_(std::move(model)), max_tokens_(max_tokens), timeout_(timeout) {}

ProviderReply ClaudeProvider::ask(std::string_view text, std::string_view system_prompt,
                                  const RequestLimits& limits) const {
    if (is_blank(text)) return ProviderReply::failed(ProviderReply::Failure::Failed, model_);
    ProviderReply::Failure failure = ProviderReply::Failure::Failed;
    try {
        Json body = Json::object();
        body["model"] = model_;
        body["max_tokens"] = max_tokens_;
        body["system"] = std::string(system_prompt);
        Json message = Json::object();
        message["role"] = "user";
        message["content"] = std::string(trim_white_space(text));
        body["messages"] = Json::array({message});

        HttpOptions options;
        options.connect_timeout = timeout_;
        options.read_timeout = limits.read_timeout.value_or(timeout_);
        options.total_timeout = provider_request_limit(options.connect_timeout, options.read_timeout);
        // A missing key is sent as no key at all; the API's refusal is the report.
        if (!api_key_.empty()) options.headers.emplace_back("x-api-key", api_key_);
        options.headers.emplace_back("anthropic-version", ANTHROPIC_VERSION);
        options.headers.emplace_back("content-type", "application/json");
        options.headers.emplace_back("accept", "application/json");

        const std::string url = messages_url();
        const std::string where = "POST " + printable_url(url);
        // Text from the clipboard may hold broken UTF-8: send a replacement character
        // rather than fail the whole request.
        const HttpResponse response = HttpClient().request(
            "POST", url, body.dump(-1, ' ', false, Json::error_handler_t::replace), options);
        if (response.status < 200 || response.status >= 300) {
            failure = refusal_failure(response.status, response.body, model_);
            throw CallFailure(http_status_failure(response.status, where, response.body));
        }

        const ReplyContent content = claude_reply_content(where, response.body);
        if (content.cut_off) {
            log_cut_off_answer(model_, max_tokens_);
            return ProviderReply::answered(content.text, true, model_);
        }
        // Pasting nothing would wipe out the user's selection; the caller's
        // failure path puts the original text back instead.
        if (!content.text || content.text->empty()) throw CallFailure("The reply from " + where + " holds no text");
        return ProviderReply::answered(content.text, false, model_);
    } catch (const std::exception& e) {
        logger.error("Claude API error: {}", without_secret(e.what(), api_key_));
    } catch (...) {
        logger.error("Claude API error: {}", "unknown failure");
    }
    return ProviderReply::failed(failure, model_);
}

}  // namespace velno
