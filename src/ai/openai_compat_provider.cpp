#include "ai/openai_compat_provider.h"

#include <cctype>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/unicode_text.h"
#include "support/http_client.h"
#include "support/http_redaction.h"
#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.api_client");

constexpr int MAX_REDIRECTS = 10;

using Json = nlohmann::ordered_json;

// Any failure that is neither a connection failure nor a time-out.
class ApiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool is_empty_value(const Json& value) {
    return value.is_null() || ((value.is_array() || value.is_object()) && value.empty());
}

// "scheme://host:port" of an address, in lower case: where a key may go.
std::string origin_of(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return {};
    const auto authority_end = url.find_first_of("/?#", scheme_end + 3);
    std::string origin = url.substr(0, authority_end);
    for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return origin;
}

// The address a Location header leads to from `from`.
std::string resolve_location(const std::string& from, const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    if (location.rfind("//", 0) == 0) return from.substr(0, from.find("://") + 1) + location;
    if (location.rfind('/', 0) == 0) return origin_of(from) + location;
    const std::string path = from.substr(0, from.find_first_of("?#"));
    return path.substr(0, path.rfind('/') + 1) + location;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct FinalReply {
    HttpResponse response;
    std::string where;  // method and printable address of the request that got it
};

// POSTs `body` and follows redirects, as browsers do (301, 302 and 303 go on as a
// GET without body; 307 and 308 repeat the POST). The HTTP client never follows
// a request that carries headers, since it cannot tell which are secret; here
// the key is known, and goes only to the origin it was given for.
FinalReply post_following_redirects(std::string url, std::string body, const HttpOptions& common,
                                    const std::string& api_key) {
    const std::string key_origin = origin_of(url);
    std::string method = "POST";
    for (int hop = 0;; ++hop) {
        HttpOptions options = common;
        if (!body.empty()) options.headers.emplace_back("Content-Type", "application/json");
        if (!api_key.empty() && origin_of(url) == key_origin)
            options.headers.emplace_back("Authorization", "Bearer " + api_key);
        FinalReply reply{HttpClient().request(method, url, body, options), method + " " + printable_url(url)};
        const auto location = reply.response.headers.find("location");
        if (!is_redirect(reply.response.status) || location == reply.response.headers.end() ||
            location->second.empty())
            return reply;
        if (hop == MAX_REDIRECTS) throw ApiError("Too many redirects from " + reply.where);
        url = resolve_location(url, location->second);
        if (reply.response.status <= 303 && method == "POST") {
            method = "GET";
            body.clear();
        }
    }
}

}  // namespace

ReplyContent openai_first_choice(const std::string& where, const std::string& body) {
    const std::optional<Json> parsed = parse_bounded_json<Json>(body, JSON_REPLY_LIMITS);
    if (!parsed) throw ApiError("Expected JSON from " + where + ", got: " + message_excerpt(body));
    const Json& reply = *parsed;
    if (!reply.is_object()) throw ApiError("The reply from " + where + " is not a JSON object");
    const auto choices = reply.find("choices");
    if (choices == reply.end() || is_empty_value(*choices)) return {};
    if (!choices->is_array()) throw ApiError("The reply from " + where + " has \"choices\" that are not a list");
    const Json& first = choices->front();
    if (!first.is_object() || !first.contains("message"))
        throw ApiError("The first choice from " + where + " has no \"message\"");
    const auto reason = first.find("finish_reason");
    const bool cut_off = reason != first.end() && reason->is_string() && is_cut_off_reason(reason->get<std::string>());
    const Json& message = first["message"];
    // A reasoning model that spent the whole cap on thinking stops with no content at all.
    if (cut_off && message.is_object() && !message.contains("content")) return {std::nullopt, true};
    if (!message.is_object() || !message.contains("content"))
        throw ApiError("The message from " + where + " has no \"content\"");
    const Json& content = message["content"];
    if (content.is_null()) return {std::nullopt, cut_off};
    if (!content.is_string()) throw ApiError("The message content from " + where + " is not text");
    return {content.get<std::string>(), cut_off};
}

constexpr std::array<CloudProviderPreset, 3> CLOUD_PROVIDER_PRESETS{{
    {"openai", "https://api.openai.com/v1", "VELNO_OPENAI_BASE_URL", TokenLimitMember::MaxCompletionTokens},
    {"gemini", "https://generativelanguage.googleapis.com/v1beta/openai", "VELNO_GEMINI_BASE_URL",
     TokenLimitMember::MaxTokens},
    {"grok", "https://api.x.ai/v1", "VELNO_GROK_BASE_URL", TokenLimitMember::MaxTokens},
}};

const CloudProviderPreset* find_cloud_provider_preset(std::string_view id) {
    for (const auto& preset : CLOUD_PROVIDER_PRESETS)
        if (preset.id == id) return &preset;
    return nullptr;
}

std::string cloud_provider_base_url(const CloudProviderPreset& preset) {
    return service_base(preset.base_url_env, preset.base_url);
}

OpenAICompatProvider::OpenAICompatProvider(std::string base_url, std::string model, std::string api_key,
                                           int max_tokens, std::chrono::seconds timeout, TokenLimitMember token_limit)
    : base_url_(without_trailing_slashes(std::move(base_url))), model_(std::move(model)),
      api_key_(std::move(api_key)), max_tokens_(max_tokens), timeout_(timeout), token_limit_(token_limit) {}

ProviderReply OpenAICompatProvider::ask(std::string_view text, std::string_view system_prompt,
                                        const RequestLimits& limits) const {
    if (is_blank(text)) return ProviderReply::failed(ProviderReply::Failure::Failed, model_);
    ProviderReply::Failure failure = ProviderReply::Failure::Failed;
    try {
        Json system = Json::object();
        system["role"] = "system";
        system["content"] = std::string(system_prompt);
        Json user = Json::object();
        user["role"] = "user";
        user["content"] = std::string(trim_white_space(text));
        Json body = Json::object();
        body["model"] = model_;
        body["messages"] = Json::array({system, user});
        body[token_limit_ == TokenLimitMember::MaxCompletionTokens ? "max_completion_tokens" : "max_tokens"] =
            max_tokens_;
        body["stream"] = false;

        HttpOptions options;
        options.connect_timeout = timeout_;
        options.read_timeout = limits.read_timeout.value_or(timeout_);
        options.total_timeout = provider_request_limit(options.connect_timeout, options.read_timeout);
        options.headers.emplace_back("Accept", "application/json");

        // Text from the clipboard may hold broken UTF-8: send a replacement character
        // rather than fail the whole request.
        const FinalReply reply =
            post_following_redirects(base_url_ + "/chat/completions",
                                     body.dump(-1, ' ', false, Json::error_handler_t::replace), options, api_key_);
        const HttpResponse& response = reply.response;
        if (response.status >= 400 && response.status <= 599) {
            failure = refusal_failure(response.status, response.body, model_);
            throw ApiError(http_status_failure(response.status, reply.where, response.body));
        }

        const ReplyContent content = openai_first_choice(reply.where, response.body);
        if (content.cut_off) log_cut_off_answer(model_, max_tokens_);
        return ProviderReply::answered(content.text, content.cut_off, model_);
    } catch (const HttpError& e) {
        if (e.kind() == HttpError::Kind::Connect)
            logger.error("Server connection error: cannot reach {}",
                         without_secret(printable_url(base_url_), api_key_));
        else if (e.kind() == HttpError::Kind::Timeout)
            logger.error("Server request timed out");
        else
            logger.error("API error: {}", without_secret(e.what(), api_key_));
    } catch (const std::exception& e) {
        logger.error("API error: {}", without_secret(e.what(), api_key_));
    } catch (...) {
        logger.error("API error: {}", "unknown failure");
    }
    return ProviderReply::failed(failure, model_);
}

}  // namespace velno
