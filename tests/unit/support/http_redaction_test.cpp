// What HTTP messages may show of an address and of a request's headers.

#include "support/http_redaction.h"

#include <gtest/gtest.h>

#include "support/hostile_json.h"
#include "support/temp_home.h"
#include "support/unicode_text.h"

namespace velno {
namespace {

TEST(HttpRedaction, PrintableUrlDropsCredentialsQueryAndFragment) {
    testing::TempHome home;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://api.example.invalid/v1/chat", "https://api.example.invalid/v1/chat"},
        {"https://user:pass@host.invalid:8443/p?key=abc#frag", "https://host.invalid:8443/p"},
        {"http://token@127.0.0.1:8091", "http://127.0.0.1:8091"},
        {"http://127.0.0.1/a@b/c?x=1", "http://127.0.0.1/a@b/c"},
        {"host.invalid/path?secret", "host.invalid/path"},
    };
    for (const auto& [url, shown] : cases) EXPECT_EQ(printable_url(url), shown) << url;
}

TEST(HttpRedaction, HeaderValuesTheirLongWordsAndTheQueryAreBlanked) {
    testing::TempHome home;
    const Redactor redactor("http://127.0.0.1/v1?token=q-secret",
                            {{"Authorization", "Bearer sk-live-0123456789"}, {"x-api-key", "key-abcdefgh"},
                             {"X-Short", "ok"}});
    const std::string text = redactor.apply(
        "sent Bearer sk-live-0123456789, server said: bad key sk-live-0123456789 and key-abcdefgh; "
        "query token=q-secret; ok");
    EXPECT_EQ(text.find("sk-live"), std::string::npos) << text;
    EXPECT_EQ(text.find("key-abcdefgh"), std::string::npos) << text;
    EXPECT_EQ(text.find("q-secret"), std::string::npos) << text;
    // Short values are not secrets; blanking them would garble every message.
    EXPECT_NE(text.find("; ok"), std::string::npos) << text;
}

TEST(HttpRedaction, ExcerptsAreTrimmedAndShortened) {
    testing::TempHome home;
    EXPECT_EQ(message_excerpt("  {\"error\":1}\n"), "{\"error\":1}");
    const std::string long_body(1000, 'x');
    const std::string cut = message_excerpt(long_body);
    EXPECT_LT(cut.size(), long_body.size());
    EXPECT_TRUE(cut.ends_with("..."));
    // Never half a character, whatever the length.
    for (std::size_t pad = 0; pad < 4; ++pad) {
        const std::string text = std::string(pad, 'x') + [] {
            std::string umlauts;
            for (int i = 0; i < 400; ++i) umlauts += "\xc3\xbc\xe2\x80\x94";  // ü and an em dash
            return umlauts;
        }();
        const std::string shown = message_excerpt(text);
        const std::string kept = shown.substr(0, shown.size() - 3);
        EXPECT_EQ(text.compare(0, kept.size(), kept), 0);
        EXPECT_TRUE(kept.size() == text.size() || (static_cast<unsigned char>(text[kept.size()]) & 0xC0) != 0x80)
            << "cut inside a character at " << kept.size();
    }
    // Bytes that are no UTF-8 (a Latin-1 reply, a stray continuation byte) reach
    // the log as replacement characters, short body or long.
    EXPECT_EQ(message_excerpt("caf\xe9 \x80ok"), "caf\uFFFD \uFFFDok");
    const std::string long_latin1 = message_excerpt(std::string(20, '\xe9') + std::string(1000, 'y'));
    EXPECT_EQ(long_latin1.rfind("\uFFFD\uFFFD", 0), 0u) << long_latin1;
    EXPECT_EQ(long_latin1.find('\xe9'), std::string::npos);
}

// An excerpt is promised short whatever the bytes: each stray byte becomes a
// three-byte replacement character, so a body of 200 such bytes, shorter than any
// cut, used to come out at 600.
TEST(HttpRedaction, AnExcerptOfAnyBytesIsShortValidAndTheStartOfTheBody) {
    const std::string emoji = "\xf0\x9f\x98\x80";
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        // The body the fuzzer found (fuzz/corpus/http_redaction/excerpt-of-latin1-body.txt).
        {"a Latin-1 body of 136 bytes", "session=" + std::string(99, '\xa9') + std::string(18, 'f') + " a=1 ** ***"},
        {"200 bytes that are no UTF-8", std::string(200, '\xff')},
        {"300 stray continuation bytes", std::string(300, '\x80')},
        {"Latin-1 mixed with ASCII, long", [] {
             std::string body;
             for (int i = 0; i < 500; ++i) body += i % 3 ? "a" : "\xe9";
             return body;
         }()},
        {"four-byte characters across the cut", std::string(298, 'x') + emoji + emoji + emoji},
        {"a character cut off where the excerpt ends", std::string(299, 'x') + "\xe2\x82" + std::string(50, 'y')},
        {"one valid character short of the limit", std::string(297, 'x') + "\xc3\xbc" + "\xff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = message_excerpt(c.body);
        EXPECT_LE(shown.size(), 303u);
        EXPECT_EQ(valid_utf8(shown), shown) << "the log line stays valid UTF-8";
        const std::string whole = valid_utf8(c.body);
        const std::string kept = shown.ends_with("...") ? shown.substr(0, shown.size() - 3) : shown;
        EXPECT_EQ(whole.compare(0, kept.size(), kept), 0) << "the excerpt is how the body begins";
        EXPECT_EQ(shown.ends_with("..."), kept.size() < whole.size()) << "\"...\" says exactly when it was cut";
    }
}

// What a log line quotes of an error reply. The user's text, which a server may echo
// anywhere in the reply, stands here as USER_TEXT: only the error message may be
// quoted of a JSON reply, and control characters never as they are.
TEST(HttpRedaction, AnExcerptOfAHostileBodyIsItsErrorMessageMadePrintable) {
    const std::string USER_TEXT = "my private letter to Anna";
    struct Case {
        const char* name;
        std::string body;
        std::string shown;
    };
    const std::vector<Case> cases{
        {"Anthropic",
         R"({"type":"error","error":{"type":"invalid_request_error","message":"messages.0: bad input"},)"
         R"("request":{"content":")" + USER_TEXT + R"("}})",
         "messages.0: bad input"},
        {"OpenAI, the request echoed before the error",
         R"({"echo":")" + USER_TEXT + R"(","error":{"message":"Incorrect API key provided.","type":"invalid_request_error",)"
         R"("param":null,"code":"invalid_api_key"}})",
         "Incorrect API key provided."},
        {"Gemini", R"({"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT"}})",
         "API key not valid."},
        {"Gemini's OpenAI-compatible endpoint: a list, its message a reply written as JSON",
         R"([{"error":{"code":400,"message":"{\n  \"error\": {\n    \"message\": \"Model overloaded\"\n  }\n}",)"
         R"("status":"UNAVAILABLE"}}])",
         "Model overloaded"},
        {"Ollama", R"({"error":"model \"llama3\" not found, try pulling it first"})",
         "model \"llama3\" not found, try pulling it first"},
        {"GitHub", R"({"message":"Not Found","documentation_url":"https://docs.github.com/rest"})", "Not Found"},
        {"escape sequences in the message",
         R"({"error":{"message":"bad\u001b[2J\u001b]0;pwned\u0007 key\nnext line \u202eexe.txt"}})",
         "bad\\x1b[2J\\x1b]0;pwned\\x07 key\\nnext line \\u202eexe.txt"},
        {"escape sequences in a body that is no JSON", "<html>\x1b[2J\x1b]0;pwned\x07\r\nDown</html>",
         "<html>\\x1b[2J\\x1b]0;pwned\\x07\\r\\nDown</html>"},
        {"JSON without a message is quoted as it is", R"({"error":{"code":500}})", R"({"error":{"code":500}})"},
        {"bad UTF-8 is no JSON, and is quoted replaced", "{\"error\":\"caf\xe9\"}", "{\"error\":\"caf\uFFFD\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = message_excerpt(c.body);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(shown.find(USER_TEXT), std::string::npos);
    }
}

TEST(HttpRedaction, AnExcerptOfAHugeBodyIsShortAndQuotesOnlyTheMessage) {
    const std::string echoed(4 * 1024 * 1024, 'u');
    const std::string json_body = R"({"input":")" + echoed + R"(","error":{"message":"too long"}})";
    EXPECT_EQ(message_excerpt(json_body), "too long");
    const std::string long_message = R"({"error":{"message":")" + std::string(100000, 'm') + R"("}})";
    EXPECT_EQ(message_excerpt(long_message), std::string(300, 'm') + "...");
    const std::string escapes(8 * 1024 * 1024, '\x1b');
    const std::string shown = message_excerpt(escapes);
    EXPECT_LE(shown.size(), 303u);
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
}

// A body nested far deeper than any error reply is not read as one: its excerpt is
// the start of the text, short, and the nesting never reaches a recursion.
TEST(HttpRedaction, ADeeplyNestedBodyIsQuotedAsTextNotReadAsAReply) {
    for (const auto& document : testing::deeply_nested_documents("error")) {
        SCOPED_TRACE(document.what);
        const std::string shown = message_excerpt(document.text);
        EXPECT_LE(shown.size(), 303u);
        EXPECT_EQ(document.text.compare(0, shown.size() - 3, shown, 0, shown.size() - 3), 0) << shown;
    }
}

}  // namespace
}  // namespace velno
