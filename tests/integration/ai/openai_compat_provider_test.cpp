// OpenAICompatProvider against a stand-in chat-completions server on 127.0.0.1: the
// request, the reading of "choices" and the three failure lines. That no line shows
// the key is shown for every client in api_key_log_test.cpp.

#include "ai/openai_compat_provider.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/prompts.h"
#include "support/http_client.h"
#include "support/unicode_text.h"
#include "support/ai_test_helpers.h"
#include "support/fake_openai_server.h"
#include "support/log_capture.h"
#include "support/peak_memory.h"
#include "support/loopback_server.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using testing::error_messages;
using testing::FAKE_KEY;
using testing::FakeOpenAiServer;
using testing::LogCapture;
using testing::LoopbackServer;
using testing::TempHome;
using namespace std::chrono_literals;

using testing::closed_address;

// GoogleTest builds a new fixture object for each test, so the fake starts every test with no
// requests counted. BlankTextMakesNoRequest and the redirect test rely on this when they compare
// absolute counts.
class OpenAiCompatProviderTest : public ::testing::Test {
protected:
    TempHome home;
    FakeOpenAiServer fake;
};

// The body is compared as text, not as parsed JSON, so the order of the members and the lack of
// spaces between them are part of what is checked. A plain nlohmann::json object would sort its
// keys and put "max_tokens" before "model".
TEST_F(OpenAiCompatProviderTest, SendsTheChatRequestWithItsMembersInOrder) {
    struct Case {
        const char* name;
        std::string key;
        std::optional<std::string> authorization;  // absent: no such header at all
    };
    const std::vector<Case> cases{
        {"with a key", FAKE_KEY, std::string("Bearer ") + FAKE_KEY},
        {"without a key", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a server of its own, so a count of 1 and front() can only refer to the
        // request of that case.
        FakeOpenAiServer server;
        const OpenAICompatProvider provider(server.base_url(), "gpt-test", c.key, 77, 9s);
        // The user text loses its outer white space before it is sent, while the system prompt
        // keeps its final newline. The "[rewritten] " in front comes from the fake's reply.
        EXPECT_EQ(provider.transform("\t Helo wrold \n", "System says.\n"),
                  std::optional<std::string>("[rewritten] Helo wrold"));

        // ASSERT leaves the test here, so front() below is not reached with an empty list.
        ASSERT_EQ(server.request_count(), 1u);
        const auto request = server.requests().front();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/v1/chat/completions");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.body, R"({"model":"gpt-test","messages":[{"role":"system","content":"System says.\n"},)"
                                R"({"role":"user","content":"Helo wrold"}],"max_tokens":77,"stream":false})");
        // An empty key must leave the header out. Counting the headers tells a missing one from
        // one sent with an empty value such as "Bearer ".
        if (c.authorization)
            EXPECT_EQ(request.header("Authorization"), *c.authorization);
        else
            EXPECT_EQ(request.headers.count("Authorization"), 0u);
    }
}

TEST_F(OpenAiCompatProviderTest, DefaultsAreTheLocalOllamaServer) {
    const OpenAICompatProvider provider;
    EXPECT_EQ(provider.base_url(), "http://127.0.0.1:11434/v1");
    EXPECT_EQ(provider.model(), "llama3");
    EXPECT_EQ(provider.api_key(), "");
    EXPECT_EQ(provider.max_tokens(), 4096);
    EXPECT_EQ(provider.timeout(), 60s);
}

// If the slashes stayed, "/v1///" would lead to the path "/v1///chat/completions". The stored
// address and the path that reaches the server are both checked, so trimming in only one of the
// two places would show.
TEST_F(OpenAiCompatProviderTest, TrailingSlashesOfTheBaseUrlAreDropped) {
    for (const std::string tail : {"/v1", "/v1/", "/v1///"}) {
        SCOPED_TRACE(tail);
        FakeOpenAiServer server;
        const OpenAICompatProvider provider(server.url(tail));
        EXPECT_EQ(provider.base_url(), server.base_url());
        EXPECT_TRUE(provider.proofread("text").has_value());
        ASSERT_EQ(server.request_count(), 1u);
        EXPECT_EQ(server.requests().front().path, "/v1/chat/completions");
        // This is also the check that proofread() sends the built-in proofreader prompt as the
        // system message.
        EXPECT_EQ(nlohmann::json::parse(server.requests().front().body)["messages"][0]["content"],
                  PROOFREADER_SYSTEM_PROMPT);
    }
}

// Only the outer white space goes; the space inside "Fixed text." stays. The second reply has two
// choices, and the later one must be neither used nor appended.
TEST_F(OpenAiCompatProviderTest, TheContentOfTheFirstChoiceIsTrimmed) {
    const OpenAICompatProvider provider(fake.base_url());
    fake.answer_text("\n  Fixed text.  \n");
    EXPECT_EQ(provider.transform("text", "prompt"), std::optional<std::string>("Fixed text."));
    fake.answer_raw(R"({"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]})");
    EXPECT_EQ(provider.transform("text", "prompt"), std::optional<std::string>("first"));
}

// A null "content" counts as an empty reply and stays silent, whereas a message with no "content"
// member at all is an error in FailuresAreClassifiedIntoTheirExactLines. Code that reads the
// member has to keep these two apart.
TEST_F(OpenAiCompatProviderTest, EmptyRepliesAreAbsentWithoutAnyErrorLine) {
    struct Case {
        const char* name;
        std::function<void(FakeOpenAiServer&)> arrange;
    };
    const std::vector<Case> cases{
        {"empty choices", [](auto& f) { f.answer_empty(); }},
        {"no choices member", [](auto& f) { f.answer_raw(R"({"id":"x","object":"chat.completion"})"); }},
        {"null choices", [](auto& f) { f.answer_raw(R"({"choices":null})"); }},
        {"null content", [](auto& f) { f.answer_null_content(); }},
        {"empty content", [](auto& f) { f.answer_text(""); }},
        // Pasting a blank result would wipe out the user's selection.
        {"blank content", [](auto& f) { f.answer_text(" \n\t "); }},
    };
    const OpenAICompatProvider provider(fake.base_url());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(fake);
        LogCapture log;
        // The fake is shared by the cases, so its count is compared with the value just before the
        // call. Exactly one more request shows that the absent result came from reading the reply,
        // not from skipping the request, and that an empty reply is not retried.
        const auto before = fake.request_count();
        EXPECT_EQ(provider.transform("text", "prompt"), std::nullopt);
        EXPECT_EQ(fake.request_count(), before + 1);
        // The streamed front() is evaluated only when the expectation fails, and then the list has
        // at least one entry.
        EXPECT_TRUE(error_messages(log).empty()) << error_messages(log).front();
    }
}

TEST_F(OpenAiCompatProviderTest, BlankTextMakesNoRequest) {
    const OpenAICompatProvider provider(fake.base_url());
    // The last entry is a line separator and a no-break space. Both take several bytes in UTF-8,
    // so a check that looks for ASCII white space byte by byte would take this text for real
    // content and send it.
    for (const char* blank : {"", "   ", "\r\n\t", "\u2028\u00a0"}) {
        SCOPED_TRACE(::testing::PrintToString(blank));
        EXPECT_EQ(provider.transform(blank, "prompt"), std::nullopt);
    }
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(OpenAiCompatProviderTest, FailuresAreClassifiedIntoTheirExactLines) {
    const std::string url = fake.base_url() + "/chat/completions";
    struct Case {
        const char* name;
        std::function<void(FakeOpenAiServer&)> arrange;
        std::string expected;  // the whole message, or its start when `prefix_only`
        bool prefix_only;
    };
    // The tail of an HTTP error line depends on the body: a JSON body gives its error.message
    // ("boom"), another body is quoted as it came, and an empty one leaves neither a tail nor the
    // colon before it.
    const std::vector<Case> cases{
        {"server error", [](auto& f) { f.answer_error(500, R"({"error":{"message":"boom"}})"); },
         "API error: HTTP 500 from POST " + url + ": boom", false},
        {"not found", [](auto& f) { f.answer_error(404, "no such route", "text/plain"); },
         "API error: HTTP 404 from POST " + url + ": no such route", false},
        {"rate limited, empty body", [](auto& f) { f.answer_error(429, ""); },
         "API error: HTTP 429 from POST " + url, false},
        {"not JSON", [](auto& f) { f.answer_raw("<html>oops</html>", "text/html"); },
         "API error: Expected JSON from POST " + url + ", got: <html>oops</html>", false},
        {"first choice without message", [](auto& f) { f.answer_raw(R"({"choices":[{"index":0}]})"); },
         "API error: The first choice from POST " + url + R"( has no "message")", false},
        {"message without content",
         [](auto& f) { f.answer_raw(R"({"choices":[{"message":{"role":"assistant"}}]})"); },
         "API error: The message from POST " + url + R"( has no "content")", false},
        {"content that is not text",
         [](auto& f) { f.answer_raw(R"({"choices":[{"message":{"content":[{"type":"text"}]}}]})"); },
         "API error: ", true},
        {"choices that are not a list", [](auto& f) { f.answer_raw(R"({"choices":"many"})"); }, "API error: ",
         true},
    };
    const OpenAICompatProvider provider(fake.base_url());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(fake);
        LogCapture log;
        EXPECT_EQ(provider.transform("text", "prompt"), std::nullopt);
        const auto errors = error_messages(log);
        // Exactly one line per failure is required, and the check also guards errors[0]. As an
        // ASSERT it ends the whole test, so the cases after a failing one do not run.
        ASSERT_EQ(errors.size(), 1u);
        // rfind with position 0 can match only at the very start, so a result of 0 means "begins
        // with" and a mismatch gives npos.
        if (c.prefix_only)
            EXPECT_EQ(errors[0].rfind(c.expected, 0), 0u) << errors[0];
        else
            EXPECT_EQ(errors[0], c.expected);
    }
}

TEST_F(OpenAiCompatProviderTest, UnreachableServerAndSlowReplyHaveTheirOwnLines) {
    const std::string closed = closed_address();  // "http://127.0.0.1:<port>"
    const std::string host_and_port = closed.substr(std::string("http://").size());
    struct Row {
        std::string base;
        std::string shown;
    };
    // The line shows the cleaned base address: the first row loses its trailing slash, the second
    // its "me:hunter2@". Unlike the HTTP error lines, it does not add "/chat/completions".
    for (const Row& row : {Row{closed + "/v1/", closed + "/v1"},
                           // A password in a user-given address stays out of the log.
                           Row{"http://me:hunter2@" + host_and_port + "/v1", closed + "/v1"}}) {
        SCOPED_TRACE(row.base);
        LogCapture log;
        EXPECT_EQ(OpenAICompatProvider(row.base, "m", FAKE_KEY).transform("text", "prompt"), std::nullopt);
        EXPECT_EQ(error_messages(log), std::vector<std::string>{"Server connection error: cannot reach " + row.shown});
    }
    {
        // The reply is held back for 10 s against a time-out of 1 s, so the time-out is sure to
        // come first.
        fake.set_delay(10s);
        LogCapture log;
        EXPECT_EQ(OpenAICompatProvider(fake.base_url(), "m", "", 100, 1s).transform("text", "prompt"), std::nullopt);
        EXPECT_EQ(error_messages(log), std::vector<std::string>{"Server request timed out"});
    }
}

// A server gone wrong costs one failed request: one error line (valid UTF-8 whatever
// the server sent), a bounded wait (the request limit is twice the 1 s time-out),
// and memory that does not grow with the reply.
TEST_F(OpenAiCompatProviderTest, ABrokenServerEndsInOneErrorLineWithinBoundedMemory) {
    const std::string url = fake.base_url() + "/chat/completions";
    // 50u << 20 is 52,428,800 bytes.
    constexpr std::size_t FIFTY_MB = 50u << 20;
    const std::string too_large = "API error: The reply from POST " + url + " is larger than the limit of " +
                                  std::to_string(DEFAULT_MAX_REPLY_SIZE) + " bytes";
    struct Case {
        const char* name;
        std::function<void(FakeOpenAiServer&)> arrange;
        std::string expected;  // the whole line, or its start when `prefix_only`
        bool prefix_only;
    };
    // An announced length can be compared with the limit before the body is read, a chunked body
    // only by counting what arrives, so both are tried. The dripping server sends a byte every 200
    // ms, well inside 1 s, so a time-out that starts again with each read would never fire; only a
    // limit on the whole request ends it. In the invalid UTF-8 case, 0xE9 opens a three-byte
    // sequence but a space follows it.
    const std::vector<Case> cases{
        {"50 MB, chunked", [&](auto& f) { f.answer_oversized(FIFTY_MB, false); }, too_large, false},
        {"50 MB, announced", [&](auto& f) { f.answer_oversized(FIFTY_MB, true); }, too_large, false},
        {"a byte every 200 ms for ever", [](auto& f) { f.answer_drip(200ms); }, "Server request timed out", false},
        {"invalid UTF-8",
         [](auto& f) { f.answer_raw("{\"choices\":[{\"message\":{\"content\":\"caf\xe9 cr\xe8me\"}}]}"); },
         "API error: Expected JSON from POST " + url + ", got: ", true},
        {"closed half-way through the body", [](auto& f) { f.answer_cut_off(); },
         "API error: POST " + url + " failed: ", true},
    };
    // One provider serves all the cases, so each also shows that the failure before it left the
    // provider usable.
    const OpenAICompatProvider provider(fake.base_url(), "m", "", 100, 1s);
    ASSERT_TRUE(testing::reset_peak_memory()) << "the peak can be measured here";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(fake);
        LogCapture log;
        const std::uint64_t growth =
            testing::peak_growth([&] { EXPECT_EQ(provider.transform("text", "prompt"), std::nullopt); });
        // With a slack of 1 the bound is 41,943,040 bytes, less than the 52,428,800 of the large
        // replies, so holding one of them whole in memory would break it.
        EXPECT_LT(growth, testing::PEAK_SLACK * (std::uint64_t{40} << 20))
            << "the peak grew by " << growth << " bytes";

        const auto errors = error_messages(log);
        ASSERT_EQ(errors.size(), 1u);
        if (c.prefix_only)
            EXPECT_EQ(errors[0].rfind(c.expected, 0), 0u) << errors[0];
        else
            EXPECT_EQ(errors[0], c.expected);
        // This matters most where the line quotes the reply: the stray bytes after "got: " must
        // have been replaced before the line was logged.
        EXPECT_EQ(valid_utf8(errors[0]), errors[0]);
    }
}

// A chat reply whose content says how the request came: its method and its
// Authorization header.
void answer_with_what_arrived(const httplib::Request& req, httplib::Response& res) {
    // A missing header reads as an empty string, so a lost key leaves just the method and the
    // comparison in the test fails.
    const std::string seen = req.method + " " + req.get_header_value("Authorization");
    // The extra pair of braces around the message object makes "choices" a list of one:
    // {"choices":[{"message":{"content":"POST Bearer ..."}}]}.
    res.set_content(nlohmann::json{{"choices", {{{"message", {{"content", seen}}}}}}}.dump(), "application/json");
}

// The fake and the local server share a host and differ only in port, so the port has to count as
// part of the origin.
TEST_F(OpenAiCompatProviderTest, RedirectsAreFollowedAndTheKeyStaysWithItsOrigin) {
    LoopbackServer origin;
    origin.post("/old/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/v1/chat/completions", 307);
    });
    origin.post("/v1/chat/completions", answer_with_what_arrived);
    // "answer" replaces the last segment of /moved/v1/chat/completions, giving
    // /moved/v1/chat/answer. That path is registered for GET only, so repeating the POST there
    // would not find it.
    origin.post("/moved/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("answer", 303);  // relative to the request's folder
    });
    origin.get("/moved/v1/chat/answer", answer_with_what_arrived);
    // Like 307, status 308 keeps the method and the body, so the fake should receive the full chat
    // request.
    origin.post("/away/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(fake.base_url() + "/chat/completions", 308);
    });
    origin.post("/loop/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/loop/v1/chat/completions", 307);
    });
    origin.start();

    struct Case {
        const char* base;
        std::optional<std::string> expected;
    };
    const std::string bearer = std::string("Bearer ") + FAKE_KEY;
    // The /away answer is the fake's own and does not tell which headers arrived, so the missing
    // key is read from the fake's recorded request after the loop.
    const std::vector<Case> cases{
        {"/old/v1", "POST " + bearer},          // same origin: the POST is repeated with its key
        {"/moved/v1", "GET " + bearer},         // 303: on as a GET, still the same origin
        {"/away/v1", "[rewritten] text"},       // another origin: no key (checked below)
        {"/loop/v1", std::nullopt},             // endless: given up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        LogCapture log;
        EXPECT_EQ(OpenAICompatProvider(origin.url(c.base), "m", FAKE_KEY).transform("text", "prompt"), c.expected);
        if (!c.expected) {
            // A loop must end in one line for the whole call, not one per hop, and the line names
            // the origin's address.
            ASSERT_EQ(error_messages(log).size(), 1u);
            EXPECT_EQ(error_messages(log)[0].rfind("API error: Too many redirects from POST " + origin.base_url(), 0),
                      0u)
                << error_messages(log)[0];
        }
    }
    // Of the four cases only /away leads to the fake, so one request in total also rules out a
    // retry there.
    ASSERT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(fake.requests().front().headers.count("Authorization"), 0u);
    // The cases send the same model, prompt and text, so the body of any case's first POST would
    // do for the comparison. In order of arrival, 0 and 1 belong to /old and 2 is the POST to
    // /moved; 3 would be the GET, so reordering the cases can break this index.
    EXPECT_EQ(fake.requests().front().body, origin.requests()[2].body);  // the POST went on whole
}

}  // namespace
}  // namespace velno
