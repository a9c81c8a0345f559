#include "support/http_redaction.h"

#include <algorithm>

#include "support/unicode_text.h"

namespace velno {
namespace {

constexpr std::size_t MESSAGE_EXCERPT = 300;
// Values shorter than this are not secrets, and blanking them would mangle
// messages; longer ones, and their longer words, are blanked.
constexpr std::size_t MIN_SECRET_LENGTH = 4;
constexpr std::size_t MIN_SECRET_WORD_LENGTH = 8;
constexpr const char* BLANK = "***";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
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
    return out;
}

std::string message_excerpt(std::string_view body) {
    body = trim(body);
    // Only the start is ever shown, and a reply may be megabytes. Each byte becomes at
    // least one byte of valid UTF-8 (a stray one three, as U+FFFD), so these bytes make
    // at least MESSAGE_EXCERPT bytes of it; the few beyond let the character that
    // straddles the cut be read whole.
    constexpr std::size_t LONGEST_CHARACTER = 4;
    const std::string text = valid_utf8(body.substr(0, MESSAGE_EXCERPT + LONGEST_CHARACTER));
    if (text.size() <= MESSAGE_EXCERPT) return text;
    // Cut on a character boundary, so the message stays valid UTF-8.
    std::size_t cut = MESSAGE_EXCERPT;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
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
