#pragma once
// What HTTP error messages and log lines may show. Request headers can carry API
// keys and addresses can carry tokens in their query, so neither may appear.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velno {

// The address without user name, password, query or fragment, its control
// characters escaped (printable_text).
std::string printable_url(const std::string& url);

// What a message may quote of a reply body: the error message of a JSON error reply
// (never the rest of it, which may echo the user's text), else the start of the body;
// trimmed, made printable (printable_text) and at most 300 bytes and "...".
std::string message_excerpt(std::string_view body);

// Blanks the secrets of one request out of any text: every header value, the
// longer words of each value (a key may come back without its "Bearer "), and
// the address's query and fragment.
class Redactor {
public:
    Redactor(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers);
    std::string apply(std::string text) const;

private:
    void add(std::string secret, std::size_t min_length);
    std::vector<std::string> secrets_;
};

}  // namespace velno
