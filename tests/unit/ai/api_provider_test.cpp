// The text helpers the provider clients build their failure lines with.

#include "support/unicode_text.h"
#include "ai/api_provider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velno {
namespace {

// Runs the text helpers on fixed strings and compares whole results, so no server or provider is
// needed. The cases centre on the edges: blank secrets, empty bodies, cuts inside a character and
// text that is nothing but slashes.
TEST(ApiProviderHelpers, WithoutSecretBlanksEveryOccurrenceAndTheTrimmedForm) {
    struct Case {
        std::string text;
        std::string secret;
        std::string expected;
    };
    // The secret is blanked as given before its trimmed form. With spaces around it, the third
    // case loses those spaces too and gives key:***(sent; trimming first would have left them. A
    // blank secret changes nothing.
    const std::vector<Case> cases{
        {"Incorrect API key provided: sk-abc123.", "sk-abc123", "Incorrect API key provided: ***."},
        {"sk-abc123 and sk-abc123sk-abc123", "sk-abc123", "*** and ******"},
        {"key: sk-abc123 (sent as ' sk-abc123 ')", " sk-abc123 ", "key:***(sent as '***')"},
        {"nothing to hide", "", "nothing to hide"},
        {"nothing to hide", "   ", "nothing to hide"},
        {"a*b", "*", "a***b"},  // a secret that is part of the blank does not loop
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(without_secret(c.text, c.secret), c.expected);
    }
}

TEST(ApiProviderHelpers, StatusFailureQuotesTheTrimmedStartOfTheBody) {
    EXPECT_EQ(http_status_failure(500, "POST http://h/v1/chat/completions", "  {\"error\":1}\n"),
              "HTTP 500 from POST http://h/v1/chat/completions: {\"error\":1}");
    // A body of only white space is empty once trimmed, and then the colon before it is left out
    // as well.
    EXPECT_EQ(http_status_failure(429, "POST http://h/x", " \n"), "HTTP 429 from POST http://h/x");

    // A long body is cut, never inside a character.
    const std::string long_body = std::string(299, 'a') + "é" + std::string(50, 'b');
    // The two-byte é would take bytes 300 and 301. It straddles the limit, so it is dropped whole
    // and 299 letters remain before the dots.
    EXPECT_EQ(http_status_failure(502, "GET x", long_body), "HTTP 502 from GET x: " + std::string(299, 'a') + "...");
}

TEST(ApiProviderHelpers, BlankTextAndTrailingSlashes) {
    for (const char* blank : {"", " ", "\t\r\n", "\u00a0\u3000\u2028"}) EXPECT_TRUE(is_blank(blank)) << blank;
    for (const char* text : {"a", " x ", "\u00e9"}) EXPECT_FALSE(is_blank(text)) << text;
    EXPECT_EQ(without_trailing_slashes("http://h/v1///"), "http://h/v1");
    EXPECT_EQ(without_trailing_slashes("http://h/v1"), "http://h/v1");
    // A lone slash is not kept as a root; the result is empty.
    EXPECT_EQ(without_trailing_slashes("/"), "");
}

}  // namespace
}  // namespace velno
