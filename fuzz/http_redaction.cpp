// What HTTP failure messages may show of a request. The input is a request and a
// text to clean: the first line is the address, the lines up to an empty one are
// "name: value" headers, the rest is the text (as an error body would quote it).

#include <vector>

#include "fuzz_support.h"
#include "support/http_redaction.h"
#include "support/unicode_text.h"

using namespace velno;

namespace {

// Whether a log line may carry `text`: valid UTF-8 without a control character (which
// a terminal would act on, or which would start a line of its own) or bidi control.
bool printable(const std::string& text) {
    if (valid_utf8(text) != text) return false;
    for (const char32_t c : utf32_from_utf8(text))
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069))
            return false;
    return true;
}

// Values the redactor must blank: long enough to be secrets, and without '*',
// which is what they are blanked with.
bool must_vanish(const std::string& value) { return value.size() >= 4 && value.find('*') == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    std::size_t at = std::min(input.find('\n'), input.size());
    const std::string url(input.substr(0, at));
    std::vector<std::pair<std::string, std::string>> headers;
    while (at < input.size()) {
        const std::size_t start = at + 1;
        const std::size_t end = std::min(input.find('\n', start), input.size());
        at = end;
        const std::string_view line = input.substr(start, end - start);
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        headers.emplace_back(line.substr(0, colon), colon == std::string_view::npos ? "" : line.substr(colon + 1));
    }
    const std::string text(at < input.size() ? input.substr(at + 1) : std::string_view());

    const std::string shown = printable_url(url);
    fuzz::require(shown.find_first_of("?#") == std::string::npos, "a printable address has no query or fragment");
    fuzz::require(printable(shown), "a printable address has no control characters");

    const std::string excerpt = message_excerpt(text);
    fuzz::require(excerpt.size() <= 303, "an excerpt is short");
    fuzz::require(printable(excerpt), "an excerpt has no control characters and is valid UTF-8");

    const std::string cleaned = Redactor(url, headers).apply(text);
    for (const auto& header : headers)
        if (must_vanish(header.second))
            fuzz::require(cleaned.find(header.second) == std::string::npos, "no header value survives");
    return 0;
}
