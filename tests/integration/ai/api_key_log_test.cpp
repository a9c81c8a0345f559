// The API key never reaches the log, whichever client sends it and however the
// request fails: refused by a service that quotes the key back, sent with a stray
// blank, or never answered. Every client against the stand-in of its service.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>

#include "ai/claude_provider.h"
#include "ai/openai_compat_provider.h"
#include "ai/unified_api_client.h"
#include "support/ai_test_helpers.h"
#include "support/fake_messages_server.h"
#include "support/fake_openai_server.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using testing::closed_address;
using testing::error_messages;
using testing::FAKE_KEY;
using testing::lines_containing;
using testing::LogCapture;
using testing::ScopedEnv;
using namespace std::chrono_literals;

enum class Service { Messages, OpenAiCompatible };

// One request through the client under test, with this key, to this address.
using Ask = std::function<std::optional<std::string>(const std::string& key, const std::string& base_url)>;

// The unified client for `provider`, pointed at `base_url` through the override its
// service reads; `async` goes through the pool and the result callback.
Ask unified(const char* provider, const char* base_url_env, bool async) {
    return [=](const std::string& key, const std::string& base_url) -> std::optional<std::string> {
        const ScopedEnv address(base_url_env, base_url);
        UnifiedApiClient client(provider, key);
        if (!async) return client.transform("text", "prompt");
        // Shared with the job, which may outlive a test that gave up on it.
        auto answered = std::make_shared<std::promise<std::pair<std::optional<std::string>, std::optional<std::string>>>>();
        auto answer = answered->get_future();
        client.set_callback([answered](const auto& result, const auto& error) { answered->set_value({result, error}); });
        client.transform_async("text", "prompt");
        if (answer.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "no callback within 20 s";
            return "no callback";
        }
        const auto [result, error] = answer.get();
        EXPECT_EQ(error, std::nullopt) << "a failed request is told by its absent result alone";
        return result;
    };
}

TEST(ApiKeyLog, TheKeyNeverReachesTheLogWhicheverClientSendsIt) {
    struct Row {
        const char* client;
        Service service;
        Ask ask;
    };
    const std::vector<Row> rows = {
        {"ClaudeProvider", Service::Messages,
         [](const std::string& key, const std::string& base_url) {
             const ScopedEnv address(ANTHROPIC_BASE_URL_ENV, base_url);
             return ClaudeProvider(key).transform("text", "prompt");
         }},
        {"OpenAICompatProvider", Service::OpenAiCompatible,
         [](const std::string& key, const std::string& base_url) {
             return OpenAICompatProvider(base_url, "m", key).transform("text", "prompt");
         }},
        {"unified claude", Service::Messages, unified("claude", ANTHROPIC_BASE_URL_ENV, false)},
        {"unified claude, async", Service::Messages, unified("claude", ANTHROPIC_BASE_URL_ENV, true)},
        {"unified openai", Service::OpenAiCompatible, unified("openai", "VELNO_OPENAI_BASE_URL", false)},
        {"unified openai, async", Service::OpenAiCompatible, unified("openai", "VELNO_OPENAI_BASE_URL", true)},
        {"unified gemini", Service::OpenAiCompatible, unified("gemini", "VELNO_GEMINI_BASE_URL", false)},
        {"unified gemini, async", Service::OpenAiCompatible, unified("gemini", "VELNO_GEMINI_BASE_URL", true)},
        {"unified grok", Service::OpenAiCompatible, unified("grok", "VELNO_GROK_BASE_URL", false)},
        {"unified grok, async", Service::OpenAiCompatible, unified("grok", "VELNO_GROK_BASE_URL", true)},
    };
    const testing::TempHome home;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.client);
        testing::FakeMessagesServer messages;
        testing::FakeOpenAiServer openai_compatible;
        testing::FakeAiServer& service = row.service == Service::Messages
                                             ? static_cast<testing::FakeAiServer&>(messages)
                                             : openai_compatible;
        // The service refuses the key and quotes it back in its error body.
        service.require_key("sk-the-right-one");
        const std::vector<std::string> refusal =
            row.service == Service::Messages ? std::vector<std::string>{"invalid x-api-key"}
                                             : std::vector<std::string>{"API error: HTTP 401", "Incorrect API key provided"};
        LogCapture log;

        EXPECT_EQ(row.ask(FAKE_KEY, service.base_url()), std::nullopt);
        const auto errors = error_messages(log);
        ASSERT_EQ(errors.size(), 1u);
        for (const auto& text : refusal) EXPECT_NE(errors[0].find(text), std::string::npos) << errors[0];
        // A key pasted with a stray blank is sent, and hidden, as it was given too.
        EXPECT_EQ(row.ask(std::string(FAKE_KEY) + " ", service.base_url()), std::nullopt);
        EXPECT_EQ(service.request_count(), 2u) << "the refusals came from the service that quotes the key";
        EXPECT_EQ(row.ask(FAKE_KEY, closed_address()), std::nullopt);

        EXPECT_EQ(error_messages(log).size(), 3u);
        const auto leaks = lines_containing(log, FAKE_KEY);
        EXPECT_TRUE(leaks.empty()) << leaks.front();
    }
}

}  // namespace
}  // namespace velno
