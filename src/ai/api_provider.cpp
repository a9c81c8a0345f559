#include "ai/api_provider.h"

#include "ai/prompts.h"
#include "support/http_redaction.h"
#include "support/logger.h"
#include "support/unicode_text.h"

namespace velno {
namespace {

const Logger logger("velno.api_client");

constexpr std::string_view BLANKED = "***";

}  // namespace

std::optional<std::string> APIProvider::transform(std::string_view text, std::string_view system_prompt) const {
    return ask(text, system_prompt).usable_text();
}

std::optional<std::string> APIProvider::proofread(std::string_view text) const {
    return transform(text, PROOFREADER_SYSTEM_PROMPT);
}

bool is_cut_off_reason(std::string_view reason) {
    return reason == "length" || reason == "max_tokens" || reason == "model_context_window_exceeded";
}

void log_cut_off_answer(std::string_view model, int max_tokens) {
    logger.warning("The answer of {} stopped at the output limit of {} tokens", model, max_tokens);
}


std::string without_secret(std::string text, std::string_view secret) {
    // A key pasted with stray blanks around it may be quoted back without them:
    // blank both forms.
    const std::string_view trimmed = trim_white_space(secret);
    const std::string_view forms[] = {secret, trimmed.size() == secret.size() ? std::string_view() : trimmed};
    for (const std::string_view form : forms) {
        if (form.empty()) continue;
        for (auto at = text.find(form); at != std::string::npos; at = text.find(form, at + BLANKED.size()))
            text.replace(at, form.size(), BLANKED);
    }
    return text;
}

std::string http_status_failure(long status, std::string_view url, std::string_view body) {
    std::string text = "HTTP " + std::to_string(status) + " from " + std::string(url);
    const std::string excerpt = message_excerpt(body);
    if (!excerpt.empty()) text += ": " + excerpt;
    return text;
}

std::string without_trailing_slashes(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

}  // namespace velno
