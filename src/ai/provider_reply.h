#pragma once
// What one request to a provider came back with, for the callers that need more than
// a text to use: whether the answer stopped at the output limit (and what came before
// the cut), or why there is none, with the model the request named, so the user can
// be told which model to change.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velno {

struct ProviderReply {
    enum class Failure {
        None,              // the provider answered (see `cut_off`)
        Failed,            // any other failure; logged where it happened
        ModelUnavailable,  // the provider does not offer `model` (retired, misspelt, or not to this key)
        ParameterRefused,  // the provider refused a member of the request for `model`
    };

    // The answer, trimmed and without control characters but tab and line breaks
    // (typeable_text); absent when the provider sent nothing else but white space.
    // With `cut_off` it is only the beginning of the answer.
    std::optional<std::string> text;
    // The answer stopped at the output limit ("length", "max_tokens").
    bool cut_off = false;
    Failure failure = Failure::Failed;
    // The model id the request named.
    std::string model;

    static ProviderReply answered(std::optional<std::string> text, bool cut_off, std::string model);
    static ProviderReply failed(Failure why = Failure::Failed, std::string model = {});

    // A whole, non-empty answer.
    bool usable() const { return failure == Failure::None && text && !cut_off; }
    // The answer when it is usable, else absent.
    std::optional<std::string> usable_text() const { return usable() ? text : std::nullopt; }
};

// What an error reply says went wrong: the provider does not offer `model`, refuses a
// member of the request, or anything else (Failed). Reads the error shapes of OpenAI,
// Anthropic, Gemini's OpenAI-compatible endpoint, xAI and Ollama; a body that is not
// JSON counts as its text.
ProviderReply::Failure refusal_failure(long status, std::string_view body, std::string_view model);

// How long one request may take, for a caller that waits a time of its own; an unset
// member keeps the client's time-out.
struct RequestLimits {
    // The longest wait for the answer's next data. A provider that answers only once
    // the whole text is written sends nothing until then.
    std::optional<std::chrono::milliseconds> read_timeout;
};

}  // namespace velno
