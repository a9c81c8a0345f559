// ClaudeProvider against a stand-in Messages API on 127.0.0.1: the request it sends,
// how it reads the reply, and how every failure ends as absent plus one log line.
// That no line shows the key is shown for every client in api_key_log_test.cpp.

#include "ai/claude_provider.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/prompts.h"
#include "support/ai_test_helpers.h"
#include "support/fake_messages_server.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using testing::error_messages;
using testing::FAKE_KEY;
using testing::FakeMessagesServer;
using testing::LogCapture;
using testing::LoopbackServer;
using testing::ScopedEnv;
using testing::TempHome;
using namespace std::chrono_literals;

using testing::closed_address;

class ClaudeProviderTest : public ::testing::Test {
protected:
    TempHome home;
    FakeMessagesServer fake;
    // Must stay declared after fake: members are initialised in declaration order, and this one
    // reads the address of the running server. Destruction runs in reverse, so the override goes
    // before the server does.
    ScopedEnv base{ANTHROPIC_BASE_URL_ENV, fake.base_url()};
};

TEST_F(ClaudeProviderTest, SendsTheMessagesRequestWithItsFieldsInOrder) {
    // Values that differ from the defaults, so the body below can only match if the constructor
    // arguments were passed on.
    const ClaudeProvider claude(FAKE_KEY, "claude-test-model", 123, 7s);
    // The user text is trimmed before sending, while the prompt keeps its final newline: the body
    // below holds "Hello there, wrold." but still ends the system field with an escaped \n. The
    // fake answers with "[rewritten] " and the text it received, so the misspelling comes back
    // unchanged.
    const auto result = claude.transform("  \n Hello there, wrold.\t ", "Be a proofreader.\n");
    EXPECT_EQ(result, std::optional<std::string>("[rewritten] Hello there, wrold."));

    // Fatal on purpose, since front() on an empty list would be undefined.
    ASSERT_EQ(fake.request_count(), 1u);
    const auto request = fake.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/messages");
    EXPECT_EQ(request.header("x-api-key"), FAKE_KEY);
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // The body's member order is part of the request: compare the text itself.
    EXPECT_EQ(request.body,
              R"({"model":"claude-test-model","max_tokens":123,"system":"Be a proofreader.\n",)"
              R"("messages":[{"role":"user","content":"Hello there, wrold."}]})");
}

TEST_F(ClaudeProviderTest, ProofreadSendsTheProofreadingPromptAndTheDefaults) {
    const ClaudeProvider claude(FAKE_KEY);
    EXPECT_EQ(claude.model(), DEFAULT_MODEL);
    EXPECT_EQ(claude.max_tokens(), MAX_OUTPUT_TOKENS);
    EXPECT_EQ(claude.timeout(), 30s);
    EXPECT_EQ(claude.proofread("i went home"), std::optional<std::string>("[rewritten] i went home"));

    ASSERT_EQ(fake.request_count(), 1u);
    // Parsed rather than compared as text, because only the values matter here and the prompt is
    // long.
    const auto body = nlohmann::json::parse(fake.requests().front().body);
    EXPECT_EQ(body["system"], PROOFREADER_SYSTEM_PROMPT);
    EXPECT_EQ(body["model"], DEFAULT_MODEL);
    // The literal pins the limit itself; comparing with MAX_OUTPUT_TOKENS alone would pass
    // whatever that constant became.
    EXPECT_EQ(body["max_tokens"], 4096);
}

TEST_F(ClaudeProviderTest, BaseUrlOverrideWithATrailingSlashGivesOneSlash) {
    // Shadows the fixture's override for this test. Two slashes are added, so plain joining would
    // request "///v1/messages", and removing just one would still leave "//v1/messages".
    ScopedEnv slash{ANTHROPIC_BASE_URL_ENV, fake.base_url() + "//"};
    EXPECT_TRUE(ClaudeProvider(FAKE_KEY).transform("text", "prompt").has_value());
    ASSERT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(fake.requests().front().path, "/v1/messages");
}

TEST_F(ClaudeProviderTest, JoinsTheTextBlocksInOrderAndTrimsTheResult) {
    struct Case {
        const char* name;
        nlohmann::json blocks;
        std::string expected;
    };
    // Trimming has to come after joining. "  Hello," and " world \n" join to "  Hello, world \n"
    // and trim to "Hello, world"; trimming each block first would give "Hello,world".
    const std::vector<Case> cases{
        {"one block", nlohmann::json::parse(R"([{"type":"text","text":"\n  Fixed.  \n"}])"), "Fixed."},
        {"blocks joined without separator",
         nlohmann::json::parse(R"([{"type":"text","text":"  Hello,"},{"type":"text","text":" world \n"}])"),
         "Hello, world"},
        {"other block types skipped",
         nlohmann::json::parse(R"([{"type":"thinking","thinking":"hmm"},{"type":"text","text":"A"},)"
                               R"({"type":"tool_use","id":"t","name":"x","input":{}},{"type":"text","text":"B"}])"),
         "AB"},
        {"unicode blanks trimmed", nlohmann::json::parse(R"([{"type":"text","text":"\u00a0Résumé\u3000"}])"),
         "Résumé"},
    };
    const ClaudeProvider claude(FAKE_KEY);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the previous answer, so one client and one server serve all the cases in turn.
        fake.answer_blocks(c.blocks);
        EXPECT_EQ(claude.transform("text", "prompt"), std::optional<std::string>(c.expected));
    }
}

TEST_F(ClaudeProviderTest, BlankTextMakesNoRequestAndLogsNothing) {
    LogCapture log;
    const ClaudeProvider claude(FAKE_KEY);
    // The last entry holds only non-ASCII blanks, so a check limited to ASCII whitespace would
    // send it.
    for (const char* blank : {"", " ", "\n\t\r\n", "\u00a0\u2003\u3000"}) {
        SCOPED_TRACE(::testing::PrintToString(blank));
        EXPECT_EQ(claude.transform(blank, "prompt"), std::nullopt);
    }
    // Checked once after the loop, so a request made for any of the blanks fails the test.
    EXPECT_EQ(fake.request_count(), 0u);
    EXPECT_TRUE(error_messages(log).empty());
}

TEST_F(ClaudeProviderTest, EveryFailureIsAbsentWithOneClaudeApiErrorLine) {
    struct Case {
        const char* name;
        // Sets the fake's next answer just before the request it belongs to.
        std::function<void(FakeMessagesServer&)> arrange;
        // A fragment that tells this failure from the others; the prefix they share is checked
        // separately in the loop.
        std::string expected_in_line;
    };
    const std::vector<Case> cases{
        {"authentication refused",
         [](auto& f) { f.answer_error(401, R"({"type":"error","error":{"type":"authentication_error"}})"); },
         "HTTP 401 from POST " + fake.base_url() + "/v1/messages: {\"type\":\"error\""},
        {"overloaded", [](auto& f) { f.answer_error(529, R"({"type":"error"})"); }, "HTTP 529"},
        {"error without body", [](auto& f) { f.answer_error(500, ""); }, "HTTP 500 from POST"},
        {"not JSON", [](auto& f) { f.answer_raw("<html>gateway</html>", "text/html"); }, "Expected JSON"},
        {"no content", [](auto& f) { f.answer_raw(R"({"type":"message"})"); }, "has no content blocks"},
        {"null content", [](auto& f) { f.answer_null_content(); }, "has no content blocks"},
        {"text block without text", [](auto& f) { f.answer_blocks(nlohmann::json::parse(R"([{"type":"text"}])")); },
         "text block without text"},
        // An empty result would replace the user's selection with nothing.
        {"no text blocks", [](auto& f) { f.answer_empty(); }, "holds no text"},
        {"empty text", [](auto& f) { f.answer_text(""); }, "holds no text"},
        {"blank text", [](auto& f) { f.answer_text(" \n\t "); }, "holds no text"},
    };
    const ClaudeProvider claude(FAKE_KEY);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(fake);
        // A new capture for each case, so the count of one below covers this request alone.
        LogCapture log;
        EXPECT_EQ(claude.transform("some text", "prompt"), std::nullopt);
        const auto errors = error_messages(log);
        // Stops the test if the count is wrong, because errors[0] is read next.
        ASSERT_EQ(errors.size(), 1u);
        // rfind with position 0 can match only at the start, so this asks whether the line begins
        // with the prefix.
        EXPECT_EQ(errors[0].rfind("Claude API error: ", 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find(c.expected_in_line), std::string::npos) << errors[0];
    }
}

TEST_F(ClaudeProviderTest, UnreachableAndSlowServersAreAbsentWithOneLine) {
    {
        // Overrides the fixture's address for this block only; the next two blocks need the fake
        // again.
        ScopedEnv nowhere{ANTHROPIC_BASE_URL_ENV, closed_address()};
        LogCapture log;
        EXPECT_EQ(ClaudeProvider(FAKE_KEY).transform("text", "prompt"), std::nullopt);
        const auto errors = error_messages(log);
        ASSERT_EQ(errors.size(), 1u);
        // The expected text stops before the port, which is not fixed.
        EXPECT_EQ(errors[0].rfind("Claude API error: Cannot connect to POST http://127.0.0.1:", 0), 0u) << errors[0];
    }
    {
        // Far longer than the 1s time-out given below, so the client gives up before the answer is
        // due.
        fake.set_delay(10s);
        LogCapture log;
        EXPECT_EQ(ClaudeProvider(FAKE_KEY, DEFAULT_MODEL, 100, 1s).transform("text", "prompt"), std::nullopt);
        const auto errors = error_messages(log);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("Claude API error: ", 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find("timed out"), std::string::npos) << errors[0];
    }
    {
        // Every wait is short, but the whole reply never comes: the request limit
        // (twice the time-out) ends it.
        fake.set_delay(0ms);
        // The delay had to be cleared first, or the wait for the first byte would time out and
        // hide what is tested here. Gaps of 200ms stay under the 1s time-out, so no single wait
        // expires and the limit of 2 x 1s = 2s has to end the request.
        fake.answer_drip(200ms);
        LogCapture log;
        EXPECT_EQ(ClaudeProvider(FAKE_KEY, DEFAULT_MODEL, 100, 1s).transform("text", "prompt"), std::nullopt);
        const auto errors = error_messages(log);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("Claude API error: ", 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find("timed out"), std::string::npos) << errors[0];
    }
}

TEST_F(ClaudeProviderTest, AnEmptyKeyIsNotTestedBeforehandAndSendsNoKeyHeader) {
    // Makes the fake refuse a request that lacks this key, which gives the 401 expected at the
    // end.
    fake.require_key(FAKE_KEY);
    LogCapture log;
    EXPECT_EQ(ClaudeProvider("").transform("text", "prompt"), std::nullopt);
    ASSERT_EQ(fake.request_count(), 1u);
    // Counts the header instead of reading its value, so a header sent with an empty value would
    // fail too.
    EXPECT_EQ(fake.requests().front().headers.count("x-api-key"), 0u);
    const auto errors = error_messages(log);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("HTTP 401"), std::string::npos) << errors[0];
}

}  // namespace
}  // namespace velno
