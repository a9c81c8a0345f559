#include "support/http_redaction.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "support/bounded_json.h"
#include "support/control_characters.h"
#include "support/unicode_text.h"

namespace velno {
namespace {

constexpr std::size_t MESSAGE_EXCERPT = 300;
// Values shorter than this are not secrets, and blanking them would mangle
// messages; longer ones, and their longer words, are blanked.
constexpr std::size_t MIN_SECRET_LENGTH = 4;
constexpr std::size_t MIN_SECRET_WORD_LENGTH = 8;
constexpr const char* BLANK = "***";

using Json = nlohmann::json;

// An error reply is a few levels deep; a body the caller has already cut to what it
// keeps needs no size limit of its own here.
constexpr int ERROR_REPLY_DEPTH = 16;

std::optional<Json> parsed(std::string_view text) {
    return parse_bounded_json(text, JsonLimits{text.size(), ERROR_REPLY_DEPTH});
}

// The message of an error reply in the shapes the services send: {"error": {"message":
// ...}} (OpenAI, Anthropic, Gemini, llama-server), {"error": "..."} (Ollama, Hugging
// Face, whisper-server), {"message": ...} (GitHub), {"detail": ...}, and a list of
// those (Gemini's OpenAI-compatible endpoint), whose message may itself be such a
// reply written as JSON text.
std::optional<std::string> error_message_in(const Json& reply, int depth) {
    if (depth > 4) return std::nullopt;
    if (reply.is_array()) return reply.empty() ? std::nullopt : error_message_in(reply.front(), depth + 1);
    if (!reply.is_object()) return std::nullopt;
    auto text_at = [&](const Json& holder, const char* key) -> std::optional<std::string> {
        const auto it = holder.find(key);
        if (it == holder.end() || !it->is_string() || is_blank(it->get_ref<const std::string&>())) return std::nullopt;
        const std::string& text = it->get_ref<const std::string&>();
        if (const auto inner = parsed(text))
            if (const auto nested = error_message_in(*inner, depth + 1)) return nested;
        return text;
    };
    if (const auto error = reply.find("error"); error != reply.end()) {
        if (error->is_object())
            if (const auto message = text_at(*error, "message")) return message;
        if (const auto message = text_at(reply, "error")) return message;
    }
    for (const char* key : {"message", "detail"})
        if (const auto message = text_at(reply, key)) return message;
    return std::nullopt;
}

// The error message of a JSON reply; absent for any other body. Only the message is
// quoted: the rest of an error reply may echo the request, and with it the user's text.
std::optional<std::string> error_message_of(std::string_view body) {
    const auto reply = parsed(body);
    if (!reply) return std::nullopt;
    return error_message_in(*reply, 0);
}

}  // namespace

std::string printable_url(const std::string& url) {
    std::string out = url.substr(0, url.find_first_of("?#"));
    const auto scheme_end = out.find("://");
    const std::size_t host_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    const auto path_start = out.find('/', host_start);
    const std::string authority =
        out.substr(host_start, path_start == std::string::npos ? std::string::npos : path_start - host_start);
    if (const auto at = authority.rfind('@'); at != std::string::npos) out.erase(host_start, at + 1);
    // A redirect's address is the server's to choose.
    return printable_text(out);
}

std::string message_excerpt(std::string_view body) {
    const std::optional<std::string> message = error_message_of(body);
    return printable_text(trim_white_space(message ? std::string_view(*message) : body), /*keep_line_feeds=*/false,
                          MESSAGE_EXCERPT);
}

Redactor::Redactor(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers) {
    for (const auto& [name, value] : headers) {
        add(value, MIN_SECRET_LENGTH);
        std::size_t start = 0;
        while (start < value.size()) {
            const auto end = std::min(value.find(' ', start), value.size());
            add(value.substr(start, end - start), MIN_SECRET_WORD_LENGTH);
            start = end + 1;
        }
    }
    if (const auto query = url.find_first_of("?#"); query != std::string::npos) add(url.substr(query + 1), 1);
    // Longest first, so a value is blanked whole before any word of it.
    std::sort(secrets_.begin(), secrets_.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

std::string Redactor::apply(std::string text) const {
    for (const auto& secret : secrets_) {
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), BLANK);
    }
    return text;
}

void Redactor::add(std::string secret, std::size_t min_length) {
    if (secret.size() >= min_length) secrets_.push_back(std::move(secret));
}

}  // namespace velno
