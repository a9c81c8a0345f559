#include "ai/provider_reply.h"

#include <array>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/control_characters.h"
#include "support/http_client.h"
#include "support/logger.h"
#include "support/unicode_text.h"

namespace velno {
namespace {

const Logger logger("velno.api_client");

using Json = nlohmann::json;

// The words a refused request member is reported with: OpenAI ("Unsupported
// parameter: 'max_tokens' is not supported with this model"), Anthropic ("Extra
// inputs are not permitted"), Gemini ("Unknown name \"x\": Cannot find field") and
// the older OpenAI-compatible servers ("Unrecognized request argument supplied").
constexpr std::array<std::string_view, 5> PARAMETER_REFUSALS{
    "unsupported parameter", "is not supported with this model", "extra inputs are not permitted",
    "unknown name", "unrecognized request argument",
};

// Every text of an error body, and the codes and types it names. Gemini's
// OpenAI-compatible endpoint wraps its own error as a JSON text inside the message,
// so texts that are JSON are read too.
struct ErrorWords {
    std::vector<std::string> texts;
    std::vector<std::string> codes;  // the values of "code" and "type", in lower case

    void read(const Json& value, std::string_view key, int depth) {
        if (depth > 8) return;
        if (value.is_string()) {
            const std::string text = value.get<std::string>();
            if (key == "code" || key == "type") codes.push_back(ascii_lower(text));
            texts.push_back(text);
            const std::optional<Json> inner = parse_bounded_json(text, JSON_REPLY_LIMITS);
            if (inner && (inner->is_object() || inner->is_array())) read(*inner, {}, depth + 1);
        } else if (value.is_object()) {
            for (auto it = value.begin(); it != value.end(); ++it) read(it.value(), it.key(), depth + 1);
        } else if (value.is_array()) {
            for (const Json& element : value) read(element, {}, depth + 1);
        }
    }

    bool has_code(std::string_view code) const {
        for (const auto& each : codes)
            if (each == code) return true;
        return false;
    }
    bool mentions(std::string_view part) const {
        if (part.empty()) return false;
        for (const auto& text : texts)
            if (text.find(part) != std::string::npos) return true;
        return false;
    }
    bool mentions_lower(std::string_view part) const {
        for (const auto& text : texts)
            if (ascii_lower(text).find(part) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

ProviderReply ProviderReply::answered(std::optional<std::string> text, bool cut_off, std::string model) {
    ProviderReply reply;
    if (text) {
        // The answer is pasted, shown and kept in the history: a control character
        // or a bidi override in it would be invisible there, or act on the field.
        const std::string typeable = typeable_text(*text);
        if (typeable != *text)
            logger.warning("The answer held control characters{}; they were left out",
                           is_blank(typeable) && !is_blank(*text) ? " and nothing else" : "");
        if (!is_blank(typeable)) reply.text = std::string(trim_white_space(typeable));
    }
    reply.cut_off = cut_off;
    reply.failure = Failure::None;
    reply.model = std::move(model);
    return reply;
}

ProviderReply ProviderReply::failed(Failure why, std::string model) {
    ProviderReply reply;
    reply.failure = why == Failure::None ? Failure::Failed : why;
    reply.model = std::move(model);
    return reply;
}

ProviderReply::Failure refusal_failure(long status, std::string_view body, std::string_view model) {
    ErrorWords words;
    const std::optional<Json> parsed = parse_bounded_json(body, JSON_REPLY_LIMITS);
    if (!parsed)
        words.texts.emplace_back(body);
    else
        words.read(*parsed, {}, 0);

    // A 404 that names the model: xAI ("The model x does not exist"), Gemini
    // ("models/x is not found"), Ollama ("model \"x\" not found"), Anthropic
    // ("model: x"). A 404 that does not (a wrong address) is no statement about it.
    if (words.has_code("model_not_found") || (status == 404 && words.mentions(model)) ||
        (words.has_code("not_found_error") && words.mentions_lower("model")))
        return ProviderReply::Failure::ModelUnavailable;
    if (status == 400 || status == 422) {
        if (words.has_code("unsupported_parameter") || words.has_code("unsupported_value"))
            return ProviderReply::Failure::ParameterRefused;
        for (std::string_view marker : PARAMETER_REFUSALS)
            if (words.mentions_lower(marker)) return ProviderReply::Failure::ParameterRefused;
    }
    return ProviderReply::Failure::Failed;
}

}  // namespace velno
