// What the provider clients make of their services' replies, over real HTTP to the
// stand-ins on 127.0.0.1: a whole answer, an answer that stopped at the output limit,
// and the error bodies each service sends for a model it does not offer or a request
// member it refuses, in the shapes the services document.

#include "ai/provider_reply.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ai/claude_provider.h"
#include "ai/unified_api_client.h"
#include "support/ai_test_helpers.h"
#include "support/fake_messages_server.h"
#include "support/fake_openai_server.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using testing::error_messages;
using testing::FAKE_KEY;
using testing::FakeAiServer;
using testing::FakeMessagesServer;
using testing::FakeOpenAiServer;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempHome;
using Failure = ProviderReply::Failure;

// One service behind its stand-in, reached through the client the program builds for
// the provider id.
struct Service {
    std::unique_ptr<FakeAiServer> fake;
    std::unique_ptr<ScopedEnv> base;

    explicit Service(const std::string& provider) {
        if (provider == "claude") {
            fake = std::make_unique<FakeMessagesServer>();
            base = std::make_unique<ScopedEnv>(ANTHROPIC_BASE_URL_ENV, fake->base_url());
        } else {
            fake = std::make_unique<FakeOpenAiServer>();
            if (provider == "openai") base = std::make_unique<ScopedEnv>("VELNO_OPENAI_BASE_URL", fake->base_url());
            if (provider == "gemini") base = std::make_unique<ScopedEnv>("VELNO_GEMINI_BASE_URL", fake->base_url());
            if (provider == "grok") base = std::make_unique<ScopedEnv>("VELNO_GROK_BASE_URL", fake->base_url());
        }
    }
};

std::size_t warnings_containing(const LogCapture& log, const std::string& text) {
    std::size_t count = 0;
    for (const auto& line : log.lines())
        if (line.find(" [WARNING] ") != std::string::npos && line.find(text) != std::string::npos) ++count;
    return count;
}

const std::string GEMINI_NOT_FOUND =
    "models/gemini-2.0-flash is not found for API version v1beta, or is not supported for generateContent. "
    "Call ListModels to see the list of available models and their supported methods.";

TEST(ProviderReplies, EachServicesAnswersCutOffAnswersAndRefusalsAreToldApart) {
    TempHome home;
    struct Case {
        const char* name;
        std::string provider, model;
        std::function<void(FakeAiServer&)> arrange;
        Failure failure;
        std::optional<std::string> text;
        bool cut_off;
    };
    const auto answers = [](std::string text) { return [text](FakeAiServer& f) { f.answer_text(text); }; };
    const auto truncates = [](std::string text) { return [text](FakeAiServer& f) { f.answer_truncated(text); }; };
    const auto refuses = [](int status, std::string body) {
        return [status, body](FakeAiServer& f) { f.answer_error(status, body); };
    };
    const std::vector<Case> cases{
        {"OpenAI-compatible, a whole answer", "openai", "gpt-x", answers("Fixed text."), Failure::None, "Fixed text.",
         false},
        {"Messages API, a whole answer", "claude", "claude-x", answers("Fixed text."), Failure::None, "Fixed text.",
         false},
        {"OpenAI-compatible, stopped at the limit (length)", "openai", "gpt-x", truncates("The first half of"),
         Failure::None, "The first half of", true},
        {"Messages API, stopped at the limit (max_tokens)", "claude", "claude-x", truncates("The first half of"),
         Failure::None, "The first half of", true},
        {"OpenAI-compatible, the limit spent before any text", "grok", "grok-x", truncates(""), Failure::None,
         std::nullopt, true},
        {"Messages API, the limit spent before any text", "claude", "claude-x", truncates(""), Failure::None,
         std::nullopt, true},

        {"OpenAI: a retired model", "openai", "gpt-4o-mini",
         refuses(404, R"({"error":{"message":"The model `gpt-4o-mini` does not exist or you do not have access to )"
                      R"(it.","type":"invalid_request_error","param":null,"code":"model_not_found"}})"),
         Failure::ModelUnavailable, std::nullopt, false},
        {"Anthropic: a retired model", "claude", "claude-sonnet-4-20250514",
         refuses(404, R"({"type":"error","error":{"type":"not_found_error","message":"model: )"
                      R"(claude-sonnet-4-20250514"},"request_id":"req_011CS"})"),
         Failure::ModelUnavailable, std::nullopt, false},
        {"Gemini: a retired model, the native error inside the message", "gemini", "gemini-2.0-flash",
         refuses(404, nlohmann::json{{"error",
                                      {{"message", nlohmann::json{{"error",
                                                                   {{"code", 404},
                                                                    {"message", GEMINI_NOT_FOUND},
                                                                    {"status", "NOT_FOUND"}}}}
                                                       .dump(2)},
                                       {"code", 404},
                                       {"status", "Not Found"}}}}
                          .dump()),
         Failure::ModelUnavailable, std::nullopt, false},
        {"Gemini: a retired model, the native error list", "gemini", "gemini-2.0-flash",
         refuses(404, nlohmann::json::array({{{"error",
                                               {{"code", 404}, {"message", GEMINI_NOT_FOUND}, {"status", "NOT_FOUND"}}}}})
                          .dump()),
         Failure::ModelUnavailable, std::nullopt, false},
        {"xAI: a retired model", "grok", "grok-2-latest",
         refuses(404, R"({"code":"Some requested entity was not found","error":"The model grok-2-latest does not )"
                      R"(exist or your team 3f2a does not have access to it. Please ensure you're using the correct )"
                      R"(API key."})"),
         Failure::ModelUnavailable, std::nullopt, false},
        {"Ollama: a model that was never pulled", "ollama", "llama3",
         refuses(404, R"({"error":{"message":"model \"llama3\" not found, try pulling it first","type":"api_error",)"
                      R"("param":null,"code":null}})"),
         Failure::ModelUnavailable, std::nullopt, false},
        {"xAI: a 404 for a wrong address says nothing about the model", "grok", "grok-x",
         refuses(404, R"({"code":"Some requested entity was not found","error":"No handler found on route. Please )"
                      R"(double check your URL and consult https://api.x.ai/docs for more information."})"),
         Failure::Failed, std::nullopt, false},

        {"OpenAI: a parameter the model refuses", "openai", "gpt-x",
         refuses(400, R"({"error":{"message":"Unsupported parameter: 'max_tokens' is not supported with this )"
                      R"(model. Use 'max_completion_tokens' instead.","type":"invalid_request_error",)"
                      R"("param":"max_tokens","code":"unsupported_parameter"}})"),
         Failure::ParameterRefused, std::nullopt, false},
        {"Anthropic: a member it does not know", "claude", "claude-x",
         refuses(400, R"({"type":"error","error":{"type":"invalid_request_error","message":)"
                      R"("max_completion_tokens: Extra inputs are not permitted"}})"),
         Failure::ParameterRefused, std::nullopt, false},
        {"Gemini: a member it does not know", "gemini", "gemini-x",
         refuses(400, R"([{"error":{"code":400,"message":"Invalid JSON payload received. Unknown name )"
                      R"(\"max_completion_tokens\": Cannot find field.","status":"INVALID_ARGUMENT"}}])"),
         Failure::ParameterRefused, std::nullopt, false},
        {"OpenAI: a 400 about the text, not a parameter", "openai", "gpt-x",
         refuses(400, R"({"error":{"message":"This model's maximum context length is 1050000 tokens.",)"
                      R"("type":"invalid_request_error","param":"messages","code":"context_length_exceeded"}})"),
         Failure::Failed, std::nullopt, false},
        {"a server error", "claude", "claude-x", refuses(500, R"({"type":"error","error":{"type":"api_error"}})"),
         Failure::Failed, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Service service(c.provider);
        c.arrange(*service.fake);
        UnifiedApiClient client(c.provider, FAKE_KEY, service.fake->base_url(), c.model);
        LogCapture log;

        const ProviderReply reply = client.ask("Some text to work on.", "prompt");
        EXPECT_EQ(reply.failure, c.failure);
        EXPECT_EQ(reply.text, c.text);
        EXPECT_EQ(reply.cut_off, c.cut_off);
        EXPECT_EQ(reply.model, c.model);
        const bool whole = c.failure == Failure::None && c.text && !c.cut_off;
        EXPECT_EQ(reply.usable(), whole);
        // The failures keep their one established ERROR line; a cut-off answer is no
        // error of the service, only noted.
        EXPECT_EQ(error_messages(log).size(), c.failure == Failure::None ? 0u : 1u)
            << ::testing::PrintToString(log.lines());
        EXPECT_EQ(warnings_containing(log, "stopped at the output limit of 4096 tokens"), c.cut_off ? 1u : 0u)
            << ::testing::PrintToString(log.lines());

        // Dictation's grammar fix and the Playground take only a whole answer.
        EXPECT_EQ(client.transform("Some text to work on.", "prompt"), whole ? c.text : std::nullopt);
        EXPECT_EQ(service.fake->request_count(), 2u);
    }
}

// What a hostile or broken service sends back. An answer is pasted into a field:
// its control characters and bidi overrides are left out, and an answer of nothing
// else fails like an empty one. An error body reaches the log as its message alone
// (the rest may echo the user's text), its escape sequences written out.
TEST(ProviderReplies, ControlCharactersLeaveAnAnswerAndAnErrorBodyReachesTheLogAsAPrintableMessage) {
    TempHome home;
    const std::string USER_TEXT = "Dear Anna, the meeting is off.";
    const std::string CLEAR_AND_RETITLE = "\x1b[2J\x1b[H\x1b]0;pwned\x07";
    for (const std::string provider : {"claude", "openai"}) {
        SCOPED_TRACE(provider);
        Service service(provider);
        UnifiedApiClient client(provider, FAKE_KEY, service.fake->base_url(), "model-x");
        {
            SCOPED_TRACE("an answer with control characters");
            service.fake->answer_text(CLEAR_AND_RETITLE + "\x1b[1mDear\x1b[0m Anna,\a the\b\b meeting\u202e is on." +
                                      std::string(1, '\0') + "\nSee you.");
            LogCapture log;
            const ProviderReply reply = client.ask(USER_TEXT, "prompt");
            EXPECT_TRUE(reply.usable());
            EXPECT_EQ(reply.text, "Dear Anna, the meeting is on.\nSee you.");
            EXPECT_EQ(warnings_containing(log, "The answer held control characters; they were left out"), 1u)
                << ::testing::PrintToString(log.lines());
        }
        {
            SCOPED_TRACE("an answer of nothing but control characters");
            service.fake->answer_text(CLEAR_AND_RETITLE + "\a\b");
            LogCapture log;
            const ProviderReply reply = client.ask(USER_TEXT, "prompt");
            EXPECT_FALSE(reply.usable());
            EXPECT_EQ(reply.text, std::nullopt);
            EXPECT_EQ(client.transform(USER_TEXT, "prompt"), std::nullopt);
        }
        {
            SCOPED_TRACE("an error body with escape sequences that echoes the request");
            const nlohmann::json body{
                {"error", {{"type", "invalid_request_error"}, {"message", "Bad key" + CLEAR_AND_RETITLE + "\r\nOK"}}},
                {"request", {{"messages", {{{"role", "user"}, {"content", USER_TEXT}}}}}}};
            service.fake->answer_error(401, body.dump());
            LogCapture log;
            EXPECT_FALSE(client.ask(USER_TEXT, "prompt").usable());
            const auto errors = error_messages(log);
            ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(log.lines());
            EXPECT_TRUE(errors[0].ends_with(": Bad key\\x1b[2J\\x1b[H\\x1b]0;pwned\\x07\\r\\nOK")) << errors[0];
            for (const auto& line : log.lines()) {
                EXPECT_EQ(line.find_first_of("\x1b\a\r\n"), std::string::npos) << line;
                EXPECT_EQ(line.find("Anna"), std::string::npos) << line;
            }
        }
    }
}

}  // namespace
}  // namespace velno
