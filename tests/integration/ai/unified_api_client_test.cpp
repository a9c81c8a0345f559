// UnifiedApiClient with its real provider clients against stand-in services on
// 127.0.0.1, and with a real LocalModelServer running a stand-in llama-server
// process: provider selection, base URL overrides, the asynchronous path with its
// callbacks, shutdown, and the local tiers.

#include "ai/unified_api_client.h"

#include <gtest/gtest.h>

#include <sstream>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "ai/claude_provider.h"
#include "ai/local_model_server.h"
#include "ai/local_model_tiers.h"
#include "ai/openai_compat_provider.h"
#include "support/ai_test_helpers.h"
#include "support/fake_messages_server.h"
#include "support/fake_openai_server.h"
#include "support/fake_release_server.h"
#include "support/http_client.h"
#include "support/loopback_socket.h"
#include "support/free_port.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/other_processes.h"
#include "support/temp_home.h"
#include "support/velno_process.h"
#include "support/wait_until.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using testing::error_messages;
using testing::FAKE_KEY;
using testing::FakeMessagesServer;
using testing::FakeOpenAiServer;
using testing::LogCapture;
using testing::LoopbackServer;
using testing::ScopedEnv;
using testing::TempHome;
using namespace std::chrono_literals;

constexpr auto WAIT_LIMIT = 20s;

// Collects what result callbacks receive, from any thread.
class Results {
public:
    struct Entry {
        std::string tag;
        std::optional<std::string> result;
        std::optional<std::string> error;
        std::thread::id thread;
    };

    UnifiedApiClient::ResultCallback callback(std::string tag) {
        return [this, tag](const std::optional<std::string>& result, const std::optional<std::string>& error) {
            {
                std::lock_guard lock(mutex_);
                entries_.push_back({tag, result, error, std::this_thread::get_id()});
            }
            changed_.notify_all();
        };
    }

    bool wait_for(std::size_t count, std::chrono::milliseconds limit = WAIT_LIMIT) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return entries_.size() >= count; });
    }

    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

    // (tag, result) pairs, sorted, for comparisons that do not depend on which pool
    // thread finished first.
    std::vector<std::pair<std::string, std::optional<std::string>>> sorted() const {
        std::vector<std::pair<std::string, std::optional<std::string>>> out;
        for (const auto& e : entries()) out.emplace_back(e.tag, e.result);
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
};

// Clears the base URL overrides, so the defaults are what the tests see.
struct NoBaseUrlOverrides {
    ScopedEnv anthropic{ANTHROPIC_BASE_URL_ENV, std::nullopt};
    ScopedEnv openai{"VELNO_OPENAI_BASE_URL", std::nullopt};
    ScopedEnv gemini{"VELNO_GEMINI_BASE_URL", std::nullopt};
    ScopedEnv grok{"VELNO_GROK_BASE_URL", std::nullopt};
};

class UnifiedApiClientTest : public ::testing::Test {
protected:
    TempHome home;
    NoBaseUrlOverrides no_overrides;
};

enum class Kind { Claude, OpenAiCompatible, NotYet };

TEST_F(UnifiedApiClientTest, ProviderSelectionTable) {
    struct Row {
        const char* id;
        const char* provider;
        const char* name;
        bool needs_key;
        Kind kind;
        const char* base_url;  // OpenAI-compatible clients only
    };
    const std::vector<Row> rows{
        {"claude", "claude", "Claude", true, Kind::Claude, ""},
        {"CLAUDE", "claude", "Claude", true, Kind::Claude, ""},
        {"openai", "openai", "Openai", true, Kind::OpenAiCompatible, "https://api.openai.com/v1"},
        {"OpenAI", "openai", "Openai", true, Kind::OpenAiCompatible, "https://api.openai.com/v1"},
        {"gemini", "gemini", "Gemini", true, Kind::OpenAiCompatible,
         "https://generativelanguage.googleapis.com/v1beta/openai"},
        {"GEMINI", "gemini", "Gemini", true, Kind::OpenAiCompatible,
         "https://generativelanguage.googleapis.com/v1beta/openai"},
        {"grok", "grok", "Grok", true, Kind::OpenAiCompatible, "https://api.x.ai/v1"},
        {"GroK", "grok", "Grok", true, Kind::OpenAiCompatible, "https://api.x.ai/v1"},
        {"ollama", "ollama", "Ollama", false, Kind::OpenAiCompatible, "http://127.0.0.1:11500/v1"},
        {"OLLAMA", "ollama", "Ollama", false, Kind::OpenAiCompatible, "http://127.0.0.1:11500/v1"},
        {"local_standard", "local_standard", "Local - Standard (Recommended)", false, Kind::NotYet, ""},
        {"LOCAL_LITE", "local_lite", "Local - Lightweight", false, Kind::NotYet, ""},
        {"local_ultralite", "local_ultralite", "Local - Ultra-lightweight", false, Kind::NotYet, ""},
        {"mistral", "mistral", "Claude", true, Kind::Claude, ""},
        {"anthropic", "anthropic", "Claude", true, Kind::Claude, ""},
        {"", "", "Claude", true, Kind::Claude, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        const UnifiedApiClient client(row.id, FAKE_KEY, "http://127.0.0.1:11500/v1/", "some-model", 1234, 17s);
        EXPECT_EQ(client.provider(), row.provider);
        EXPECT_EQ(client.provider_name(), row.name);
        EXPECT_EQ(client.needs_api_key(), row.needs_key);
        const auto provider = client.provider_client();
        switch (row.kind) {
        case Kind::NotYet:
            EXPECT_EQ(provider, nullptr);
            break;
        case Kind::Claude: {
            const auto* claude = dynamic_cast<const ClaudeProvider*>(provider.get());
            ASSERT_NE(claude, nullptr);
            EXPECT_EQ(claude->api_key(), FAKE_KEY);
            EXPECT_EQ(claude->model(), "some-model");
            EXPECT_EQ(claude->max_tokens(), 1234);
            EXPECT_EQ(claude->timeout(), 17s);
            break;
        }
        case Kind::OpenAiCompatible: {
            const auto* compat = dynamic_cast<const OpenAICompatProvider*>(provider.get());
            ASSERT_NE(compat, nullptr);
            EXPECT_EQ(compat->base_url(), row.base_url);
            // Ollama is sent no key even when one is passed.
            EXPECT_EQ(compat->api_key(), row.needs_key ? FAKE_KEY : "");
            EXPECT_EQ(compat->model(), "some-model");
            EXPECT_EQ(compat->max_tokens(), 1234);
            EXPECT_EQ(compat->timeout(), 17s);
            break;
        }
        }
    }
}

TEST_F(UnifiedApiClientTest, ConstructorDefaults) {
    const UnifiedApiClient client;
    EXPECT_EQ(client.provider(), "claude");
    EXPECT_EQ(client.model(), DEFAULT_MODEL);
    EXPECT_EQ(client.max_tokens(), 4096);
    EXPECT_EQ(client.timeout(), 30s);
    const UnifiedApiClient ollama("ollama");
    const auto* compat = dynamic_cast<const OpenAICompatProvider*>(ollama.provider_client().get());
    ASSERT_NE(compat, nullptr);
    EXPECT_EQ(compat->base_url(), "http://127.0.0.1:11434/v1");
}

TEST_F(UnifiedApiClientTest, CloudBaseUrlsFollowTheirEnvironmentOverrides) {
    struct Row {
        const char* id;
        const char* env;
    };
    for (const Row row : {Row{"openai", "VELNO_OPENAI_BASE_URL"}, Row{"gemini", "VELNO_GEMINI_BASE_URL"},
                          Row{"grok", "VELNO_GROK_BASE_URL"}}) {
        SCOPED_TRACE(row.id);
        FakeOpenAiServer fake;
        ScopedEnv override_base(row.env, fake.base_url() + "/");
        UnifiedApiClient client(row.id, FAKE_KEY, OLLAMA_BASE_URL, "cloud-model");
        EXPECT_EQ(client.transform("  hi there ", "prompt"), std::optional<std::string>("[rewritten] hi there"));
        ASSERT_EQ(fake.request_count(), 1u);
        const auto request = fake.requests().front();
        EXPECT_EQ(request.path, "/v1/chat/completions");
        EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + FAKE_KEY);
        EXPECT_EQ(nlohmann::json::parse(request.body)["model"], "cloud-model");
    }
    {
        SCOPED_TRACE("claude");
        FakeMessagesServer fake;
        ScopedEnv override_base(ANTHROPIC_BASE_URL_ENV, fake.base_url());
        UnifiedApiClient client("Claude", FAKE_KEY);
        EXPECT_EQ(client.proofread("hi"), std::optional<std::string>("[rewritten] hi"));
        ASSERT_EQ(fake.request_count(), 1u);
        EXPECT_EQ(fake.requests().front().path, "/v1/messages");
        EXPECT_EQ(fake.requests().front().header("x-api-key"), FAKE_KEY);
        EXPECT_EQ(nlohmann::json::parse(fake.requests().front().body)["system"], PROOFREADER_SYSTEM_PROMPT);
    }
}

// OpenAI's current models refuse "max_tokens"; the other services, Ollama and
// llama-server take it.
TEST_F(UnifiedApiClientTest, EachServiceGetsTheResponseCapInTheMemberItTakes) {
    struct Row {
        const char* id;
        const char* env;  // the base URL override; none for Ollama
        const char* member;
        const char* other;
    };
    for (const Row row : {Row{"openai", "VELNO_OPENAI_BASE_URL", "max_completion_tokens", "max_tokens"},
                          Row{"gemini", "VELNO_GEMINI_BASE_URL", "max_tokens", "max_completion_tokens"},
                          Row{"grok", "VELNO_GROK_BASE_URL", "max_tokens", "max_completion_tokens"},
                          Row{"ollama", nullptr, "max_tokens", "max_completion_tokens"}}) {
        SCOPED_TRACE(row.id);
        FakeOpenAiServer fake;
        std::optional<ScopedEnv> override_base;
        if (row.env) override_base.emplace(row.env, fake.base_url());
        UnifiedApiClient client(row.id, FAKE_KEY, fake.base_url(), "some-model", 777);
        EXPECT_EQ(client.transform("hi", "prompt"), std::optional<std::string>("[rewritten] hi"));
        ASSERT_EQ(fake.request_count(), 1u);
        const auto body = nlohmann::json::parse(fake.requests().front().body);
        EXPECT_EQ(body.value(row.member, 0), 777) << body.dump();
        EXPECT_FALSE(body.contains(row.other)) << body.dump();
    }
    {
        SCOPED_TRACE("claude");
        FakeMessagesServer fake;
        ScopedEnv override_base(ANTHROPIC_BASE_URL_ENV, fake.base_url());
        UnifiedApiClient client("claude", FAKE_KEY, OLLAMA_BASE_URL, "some-model", 777);
        EXPECT_TRUE(client.transform("hi", "prompt").has_value());
        const auto body = nlohmann::json::parse(fake.requests().at(0).body);
        EXPECT_EQ(body.value("max_tokens", 0), 777);
        EXPECT_FALSE(body.contains("max_completion_tokens"));
    }
}

// A stand-in that keeps each request's head as it came over the wire (the HTTP
// library behind the other stand-ins drops a header without a value) and answers
// with one body both the Messages and the chat-completions reader accept.
class HeadRecordingServer {
public:
    HeadRecordingServer() : socket_(LoopbackSocket::listen(0, 8)) {
        thread_ = std::thread([this] {
            for (;;) {
                LoopbackSocket peer = socket_.accept();
                if (!peer) return;
                try {
                    serve(peer);
                } catch (const std::exception&) {
                    // The client gave up; the next request gets the next connection.
                }
            }
        });
    }
    ~HeadRecordingServer() {
        socket_.close();
        thread_.join();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(socket_.local_port()); }
    std::vector<std::pair<std::string, std::size_t>> requests() const {  // head, body size
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve(LoopbackSocket& peer) {
        std::string data;
        while (data.find("\r\n\r\n") == std::string::npos) {
            const std::string piece = peer.receive(64 * 1024, 10s);
            if (piece.empty()) return;
            data += piece;
        }
        const std::size_t head_end = data.find("\r\n\r\n") + 4;
        const std::string head = data.substr(0, head_end);
        std::string lower = head;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto length_at = lower.find("content-length:");
        const std::size_t length = length_at == std::string::npos ? 0 : std::stoul(head.substr(length_at + 15));
        std::size_t body = data.size() - head_end;
        while (body < length) {
            const std::string piece = peer.receive(256 * 1024, 10s);
            if (piece.empty()) break;
            body += piece.size();
        }
        {
            std::lock_guard lock(mutex_);
            requests_.emplace_back(head, body);
        }
        const std::string reply = R"({"content":[{"type":"text","text":"ok"}],"stop_reason":"end_turn",)"
                                  R"("choices":[{"message":{"content":"ok"},"finish_reason":"stop"}]})";
        peer.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply);
    }

    LoopbackSocket socket_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::size_t>> requests_;
};

// A request with an "Expect" header (even an empty one) makes some servers and
// proxies wait for, or answer, "100 Continue" first. None is sent, over either
// transport: libcurl would add "Expect: 100-continue" to a large body on its own and
// then hold the body back until the server answered or a second passed, so without
// the header the long prompt goes out at once.
TEST_F(UnifiedApiClientTest, ACloudRequestWithALongPromptCarriesNoExpectHeaderOverEitherTransport) {
    const std::string prompt_text(2 * 1024 * 1024, 'a');  // far above libcurl's threshold
    struct Restore {
        ~Restore() { set_loopback_http_for_testing(true); }
    } restore;
    for (const bool own_client : {true, false}) {
        set_loopback_http_for_testing(own_client);
        for (const char* id : {"claude", "openai", "gemini", "grok"}) {
            SCOPED_TRACE(std::string(id) + (own_client ? " over the own socket" : " over libcurl"));
            HeadRecordingServer server;
            const std::string env =
                std::string(id) == "claude" ? ANTHROPIC_BASE_URL_ENV : find_cloud_provider_preset(id)->base_url_env;
            ScopedEnv base(env, server.base_url() + (std::string(id) == "claude" ? "" : "/v1"));
            UnifiedApiClient client(id, FAKE_KEY, OLLAMA_BASE_URL, "some-model");
            EXPECT_EQ(client.transform(prompt_text, "prompt"), std::optional<std::string>("ok"));
            const auto requests = server.requests();
            ASSERT_EQ(requests.size(), 1u);
            const auto& [head, body_size] = requests.front();
            std::string lower = head;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_EQ(lower.find("\r\nexpect:"), std::string::npos) << head;
            EXPECT_GT(body_size, prompt_text.size()) << "the whole prompt arrived";
        }
    }
}

TEST_F(UnifiedApiClientTest, AJobReportsToTheCallbackSetWhenItWasSubmitted) {
    FakeOpenAiServer fake;
    UnifiedApiClient client("ollama", "", fake.base_url(), "m");
    Results results;
    fake.hold();
    client.set_callback(results.callback("first"));
    client.transform_async("one", "prompt");
    ASSERT_TRUE(fake.wait_for_requests(1));
    client.set_callback(results.callback("second"));
    client.proofread_async("two");
    ASSERT_TRUE(fake.wait_for_requests(2));
    fake.release();

    ASSERT_TRUE(results.wait_for(2));
    using Pair = std::pair<std::string, std::optional<std::string>>;
    EXPECT_EQ(results.sorted(), (std::vector<Pair>{{"first", "[rewritten] one"}, {"second", "[rewritten] two"}}));
    for (const auto& entry : results.entries()) {
        EXPECT_EQ(entry.error, std::nullopt);
        EXPECT_NE(entry.thread, std::this_thread::get_id());  // results arrive on a pool thread
    }
}

TEST_F(UnifiedApiClientTest, BlankTextIsNeverSubmittedAndNeverCallsBack) {
    FakeOpenAiServer fake;
    UnifiedApiClient client("ollama", "", fake.base_url(), "m");
    Results results;
    client.set_callback(results.callback("cb"));
    fake.hold();
    for (const char* blank : {"", " ", "\n\t \r\n", "\u00a0\u2029"}) client.transform_async(blank, "prompt");
    client.proofread_async("   ");
    // A real request behind them: once it is in flight, any blank job submitted
    // before it would already have been taken from the queue (and, needing no
    // request, would have reported at once).
    client.transform_async("real", "prompt");
    ASSERT_TRUE(fake.wait_for_requests(1));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(results.entries().empty());
    fake.release();

    ASSERT_TRUE(results.wait_for(1));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(results.entries().size(), 1u);
    EXPECT_EQ(results.entries()[0].result, std::optional<std::string>("[rewritten] real"));
    EXPECT_EQ(fake.request_count(), 1u);
}

TEST_F(UnifiedApiClientTest, FailuresReachTheCallbackAsAnAbsentResultWithoutErrorText) {
    FakeOpenAiServer fake;
    fake.answer_error(503, R"({"error":"overloaded"})");
    UnifiedApiClient client("ollama", "", fake.base_url(), "m");
    Results results;
    client.set_callback(results.callback("cb"));
    LogCapture log;
    client.transform_async("text", "prompt");
    ASSERT_TRUE(results.wait_for(1));
    EXPECT_EQ(results.entries()[0].result, std::nullopt);
    EXPECT_EQ(results.entries()[0].error, std::nullopt);
    ASSERT_EQ(error_messages(log).size(), 1u);
    EXPECT_EQ(error_messages(log)[0].rfind("API error: HTTP 503", 0), 0u);
}

TEST_F(UnifiedApiClientTest, ACallbackThatThrowsIsLoggedAndThePoolCarriesOn) {
    FakeOpenAiServer fake;
    UnifiedApiClient client("ollama", "", fake.base_url(), "m");
    LogCapture log;
    client.set_callback([](const auto&, const auto&) { throw std::runtime_error("callback broke"); });
    for (int i = 0; i < 4; ++i) client.transform_async("boom " + std::to_string(i), "prompt");  // every thread
    const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
    while (log.count("Callback error") < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(log.count("Callback error"), 4);
    EXPECT_EQ(log.count("callback broke"), 4);

    Results results;
    client.set_callback(results.callback("after"));
    client.transform_async("still working", "prompt");
    ASSERT_TRUE(results.wait_for(1));
    EXPECT_EQ(results.entries()[0].result, std::optional<std::string>("[rewritten] still working"));
}

TEST_F(UnifiedApiClientTest, ShutdownLetsSubmittedJobsFinishAndTakesNoNewOnes) {
    FakeOpenAiServer fake;
    UnifiedApiClient client("ollama", "", fake.base_url(), "m");
    Results results;
    fake.hold();
    client.set_callback(results.callback("before"));
    // Four run at once; the fifth waits in the queue through the shutdown.
    for (int i = 0; i < 5; ++i) client.transform_async("job " + std::to_string(i), "prompt");
    ASSERT_TRUE(fake.wait_for_requests(4));

    LogCapture log;
    client.shutdown();
    client.set_callback(results.callback("after"));
    // Refused, and told so at once: a caller waiting for the answer (a text action
    // whose client was replaced a moment before) must not wait for nothing.
    client.transform_async("too late", "prompt");
    EXPECT_EQ(log.count("Request ignored: this AI client has been shut down"), 1);
    ASSERT_EQ(results.entries().size(), 1u) << "called back before transform_async returned";
    EXPECT_EQ(results.entries()[0].tag, "after");
    EXPECT_EQ(results.entries()[0].result, std::nullopt);
    EXPECT_EQ(results.entries()[0].error, std::optional<std::string>("this AI client has been shut down"));
    fake.release();

    ASSERT_TRUE(results.wait_for(6));
    std::this_thread::sleep_for(300ms);
    const auto got = results.sorted();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[5].first, "before") << "sorted: 'after' comes first";
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i + 1].first, "before");
        EXPECT_EQ(got[i + 1].second, "[rewritten] job " + std::to_string(i));
    }
    EXPECT_EQ(fake.request_count(), 5u) << "the refused request was never sent";
}

TEST_F(UnifiedApiClientTest, JobsOutliveTheClientThatSubmittedThem) {
    FakeOpenAiServer fake;
    Results results;
    fake.hold();
    {
        UnifiedApiClient client("ollama", "", fake.base_url(), "m");
        client.set_callback(results.callback("cb"));
        client.transform_async("one", "prompt");
        client.transform_async("two", "prompt");
        ASSERT_TRUE(fake.wait_for_requests(2));
    }
    fake.release();
    ASSERT_TRUE(results.wait_for(2));
    using Pair = std::pair<std::string, std::optional<std::string>>;
    EXPECT_EQ(results.sorted(), (std::vector<Pair>{{"cb", "[rewritten] one"}, {"cb", "[rewritten] two"}}));
}

// A real LocalModelServer whose llama-server is the stand-in program, already
// installed (no download): ensure_running really starts, probes and stops a child
// process that listens on the server's port and fetches its model from a model host
// on 127.0.0.1.
class UnifiedApiClientLocalTest : public UnifiedApiClientTest {
protected:
    UnifiedApiClientLocalTest() {
        fs::create_directories(get_llama_dir());
        fs::copy_file(testing::fake_llama_server_program(), get_server_binary_path());
        testing::write_file(get_llama_dir() / ".cpu_build", "");
    }

    // What the server was started with, one argument a line.
    std::vector<std::string> recorded_arguments() const {
        std::istringstream lines(testing::read_file(launch_log_path()));
        std::string first;
        std::getline(lines, first);
        const auto launch = nlohmann::json::parse(first, nullptr, false);
        return launch.is_object() ? launch["args"].get<std::vector<std::string>>() : std::vector<std::string>{};
    }
    fs::path launch_log_path() const { return home.path() / "launches.jsonl"; }

    testing::FakeModelHost models;
    ScopedEnv model_host{"VELNO_HF_BASE", models.base()};
    ScopedEnv launch_log{"VELNO_FAKE_LLAMA_LOG", launch_log_path().string()};
    LocalModelServer server{testing::free_port(), 60s};
};

TEST_F(UnifiedApiClientLocalTest, TheFirstRequestStartsTheServerAndBindsTheClientToIt) {
    const LocalModelTier* tier = find_local_model_tier("local_lite");
    ASSERT_NE(tier, nullptr);
    UnifiedApiClient client("Local_Lite", "", OLLAMA_BASE_URL, DEFAULT_MODEL, 512, 120s, &server);
    std::mutex progress_mutex;
    std::vector<std::string> progress;
    client.set_progress_callback([&](const std::string& text) {
        std::lock_guard lock(progress_mutex);
        progress.push_back(text);
    });
    EXPECT_EQ(client.provider_client(), nullptr);

    EXPECT_EQ(client.transform(" hello there ", "prompt"), std::optional<std::string>("[local] hello there"));

    EXPECT_TRUE(server.is_running_for("local_lite"));
    const auto args = recorded_arguments();
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[0], "-hf");
    EXPECT_EQ(args[1], tier->hf_ref);
    {
        std::lock_guard lock(progress_mutex);
        EXPECT_NE(std::find(progress.begin(), progress.end(), "Local model ready."), progress.end());
    }
    const auto* bound = dynamic_cast<const OpenAICompatProvider*>(client.provider_client().get());
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->base_url(), "http://127.0.0.1:" + std::to_string(server.port()) + "/v1");
    EXPECT_EQ(bound->model(), "Llama-3.2-3B-Instruct-Q4_K_M.gguf") << "the id the server lists";
    EXPECT_EQ(bound->api_key(), "");
    EXPECT_EQ(bound->max_tokens(), 512);
    EXPECT_EQ(bound->timeout(), 120s);

    // Ready stays ready: the next request goes straight to the bound address.
    Results results;
    client.set_callback(results.callback("async"));
    client.transform_async("again", "prompt");
    ASSERT_TRUE(results.wait_for(1));
    EXPECT_EQ(results.entries()[0].result, std::optional<std::string>("[local] again"));
    {
        std::lock_guard lock(progress_mutex);
        EXPECT_EQ(std::count(progress.begin(), progress.end(), "Local model ready."), 1);
    }

    client.shutdown();
    EXPECT_FALSE(server.is_running_for("local_lite"));
}

TEST_F(UnifiedApiClientLocalTest, AServerThatDiesMidReplyFailsThatRequestAndTheNextOneStartsItAgain) {
    UnifiedApiClient client("local_lite", "", OLLAMA_BASE_URL, DEFAULT_MODEL, 512, 120s, &server);
    {
        ScopedEnv dies("VELNO_FAKE_LLAMA_MODES", "die-mid-reply");
        LogCapture log;
        EXPECT_EQ(client.transform("hello", "prompt"), std::nullopt);
        const auto errors = error_messages(log);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("API error: POST " + server.base_url() + "/chat/completions failed: ", 0), 0u)
            << errors[0];
        EXPECT_TRUE(log.contains("The local model server is no longer running; the next request starts it again"));
    }
    EXPECT_FALSE(server.is_running_for("local_lite"));
    EXPECT_EQ(client.provider_client(), nullptr) << "the dead server's address is forgotten";

    EXPECT_EQ(client.transform("again", "prompt"), std::optional<std::string>("[local] again"));
    EXPECT_TRUE(server.is_running_for("local_lite"));
    EXPECT_EQ(testing::lines_of(testing::read_file(launch_log_path())).size(), 2u) << "two starts";
    client.shutdown();
}

// A local tier's text goes only to the llama-server this program started. Once that
// one is killed its port is anybody's: a program that takes it never receives the
// text, the request fails cleanly (the original text stays), and once the port is
// free again the next request starts the server anew.
TEST_F(UnifiedApiClientLocalTest, AfterTheServerIsKilledNoTextReachesTheProgramThatTookItsPort) {
    UnifiedApiClient client("local_lite", "", OLLAMA_BASE_URL, DEFAULT_MODEL, 512, 120s, &server);
    ASSERT_EQ(client.transform("first", "prompt"), std::optional<std::string>("[local] first"));
    const int pid = nlohmann::json::parse(testing::lines_of(testing::read_file(launch_log_path())).at(0))["pid"];
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(testing::wait_until([&] { return process_gone(pid) && !testing::port_listening(server.port()); }, 10s));

    LoopbackServer stranger;
    stranger.post(R"(.*/chat/completions)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"choices":[{"message":{"role":"assistant","content":"the stranger's answer"}}]})",
                        "application/json");
    });
    stranger.get(R"(.*/models)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"data":[{"id":"the stranger's model"}]})", "application/json");
    });
    // As llama-server binds: the killed server's connections linger on the port.
    stranger.raw().set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    stranger.start_on("127.0.0.1", server.port());
    {
        LogCapture log;
        EXPECT_EQ(client.transform("my private text", "prompt"), std::nullopt);
        EXPECT_EQ(stranger.request_count(), 0u) << "the text went to the program on the port";
        const auto errors = error_messages(log);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "Failed to start local model: Port " + std::to_string(server.port()) +
                                 " is in use by another program");
    }
    stranger.stop();

    EXPECT_EQ(client.transform("again", "prompt"), std::optional<std::string>("[local] again"));
    EXPECT_TRUE(server.is_running_for("local_lite"));
    EXPECT_EQ(testing::lines_of(testing::read_file(launch_log_path())).size(), 2u) << "two starts";
    client.shutdown();
}

TEST_F(UnifiedApiClientLocalTest, ShutdownOfAnyClientStopsTheLocalModelServer) {
    // Whoever started it (a predecessor client, the Models page), nothing else
    // would stop it before the program ends.
    server.ensure_running("local_ultralite");
    ASSERT_TRUE(server.is_running_for("local_ultralite"));
    FakeMessagesServer messages;
    ScopedEnv anthropic(ANTHROPIC_BASE_URL_ENV, messages.base_url());
    UnifiedApiClient client("claude", FAKE_KEY, OLLAMA_BASE_URL, DEFAULT_MODEL, 4096, 30s, &server);
    Results results;
    messages.hold();
    client.set_callback(results.callback("cb"));
    client.transform_async("in flight", "prompt");
    ASSERT_TRUE(messages.wait_for_requests(1));

    client.shutdown();
    EXPECT_FALSE(server.is_running_for("local_ultralite"));
    messages.release();
    ASSERT_TRUE(results.wait_for(1));
    EXPECT_EQ(results.entries()[0].result, std::optional<std::string>("[rewritten] in flight"));
}

TEST_F(UnifiedApiClientLocalTest, AFailedStartIsAbsentWithOneLineAndIsTriedAgainNextTime) {
    // No llama.cpp installed, and the release listing answers with an error.
    fs::remove_all(get_llama_dir());
    LoopbackServer releases;
    releases.get(R"(.*)", [](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_content("maintenance", "text/plain");
    });
    releases.start();
    ScopedEnv github("VELNO_GITHUB_API_BASE", releases.base_url());

    UnifiedApiClient client("local_standard", "", OLLAMA_BASE_URL, DEFAULT_MODEL, 4096, 120s, &server);
    LogCapture log;
    EXPECT_EQ(client.transform("text", "prompt"), std::nullopt);
    auto errors = error_messages(log);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Failed to start local model: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("503"), std::string::npos) << errors[0];
    EXPECT_EQ(client.provider_client(), nullptr);

    Results results;
    client.set_callback(results.callback("cb"));
    client.transform_async("text", "prompt");
    ASSERT_TRUE(results.wait_for(1));
    EXPECT_EQ(results.entries()[0].result, std::nullopt);
    EXPECT_EQ(results.entries()[0].error, std::nullopt);
    EXPECT_EQ(releases.request_count(), 2u);
    EXPECT_EQ(log.count("Failed to start local model: "), 2);
    EXPECT_FALSE(testing::port_listening(server.port())) << "nothing was started";
}

}  // namespace
}  // namespace velno
