// The parsers of the providers' replies meet answers nested far deeper than any
// service sends: each is an answer that is not JSON, never a crash and never an
// answer read from part of it.

#include "ai/provider_reply.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "ai/claude_provider.h"
#include "ai/openai_compat_provider.h"
#include <nlohmann/json.hpp>

#include "support/hostile_json.h"

namespace velno {
namespace {

std::string failure_of(const std::function<void()>& parse) {
    try {
        parse();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST(DeepProviderReplies, EachParserTakesADeepReplyForOneThatIsNotJson) {
    const struct {
        const char* parser;
        const char* member;  // the member it reads first, where the deep value goes
        std::function<void(const std::string&)> parse;
    } parsers[] = {
        {"OpenAI-compatible", "choices", [](const std::string& body) { openai_first_choice("POST /chat", body); }},
        {"Anthropic Messages", "content", [](const std::string& body) { claude_reply_content("POST /messages", body); }},
    };
    for (const auto& p : parsers) {
        for (const auto& doc : testing::deeply_nested_documents(p.member)) {
            SCOPED_TRACE(std::string(p.parser) + ", " + doc.what);
            const std::string failure = failure_of([&] { p.parse(doc.text); });
            EXPECT_EQ(failure.rfind("Expected JSON from POST /", 0), 0u) << failure.substr(0, 300);
        }
    }
}

TEST(DeepProviderReplies, ADeepErrorBodyOrADeepTextInsideOneIsAPlainFailure) {
    for (const auto& doc : testing::deeply_nested_documents("error")) {
        SCOPED_TRACE(doc.what);
        EXPECT_EQ(refusal_failure(400, doc.text, "gpt-4o"), ProviderReply::Failure::Failed);
        // Gemini wraps its own error as JSON text inside the message.
        const std::string wrapped = nlohmann::json{{"error", {{"message", doc.text}}}}.dump();
        EXPECT_EQ(refusal_failure(400, wrapped, "gpt-4o"), ProviderReply::Failure::Failed);
    }
    // What a real refusal looks like is still read as one.
    EXPECT_EQ(refusal_failure(400, R"({"error": {"message": "Unsupported parameter: 'max_tokens'"}})", "gpt-4o"),
              ProviderReply::Failure::ParameterRefused);
}

}  // namespace
}  // namespace velno
