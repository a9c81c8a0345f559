#pragma once
// Common ground of the stand-ins for the AI services (FakeOpenAiServer,
// FakeMessagesServer): a real HTTP server on 127.0.0.1 that records every request
// and answers as the test says, until told otherwise.
//
//   FakeOpenAiServer fake;                 // answers "[rewritten] " + the user's text
//   fake.answer_error(500, R"({"error":"boom"})");
//   fake.set_delay(3s);                    // slower than the client's time-out
//   fake.requests()                        // method, path, headers and body of each
//
// Every setting applies to the requests that arrive after it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/loopback_server.h"

namespace velno::testing {

class FakeAiServer {
public:
    virtual ~FakeAiServer();
    FakeAiServer(const FakeAiServer&) = delete;
    FakeAiServer& operator=(const FakeAiServer&) = delete;

    // A deterministic rewrite: REWRITE_PREFIX followed by the user's text (the
    // default).
    void answer_rewrite();
    // This text as the reply's content (may be empty or blank).
    void answer_text(std::string text);
    // This text as the beginning of an answer that stopped at the output limit
    // (finish reason "length", stop reason "max_tokens"); empty: the limit was spent
    // before any text (a reasoning model's thinking), with no content at all.
    void answer_truncated(std::string text);
    // A reply with nothing in it: an empty "choices" list, an empty "content" list.
    void answer_empty();
    // A reply whose content is JSON null.
    void answer_null_content();
    // This status with this body.
    void answer_error(int status, std::string body, std::string content_type = "application/json");
    // A reply cut off: the status line and headers announce a body, then the
    // connection closes without it.
    void answer_hang_up();
    // A 200 reply with exactly this body, for shapes the helpers above do not make.
    void answer_raw(std::string body, std::string content_type = "application/json");

    // Replies from a server gone wrong. A 200 reply of `size` bytes (a JSON object
    // with one long text), streamed in pieces so the server itself holds little of
    // it; with `declare_length` it announces its size first, else it is chunked.
    void answer_oversized(std::size_t size, bool declare_length);
    // A reply that starts and never ends: a byte every `interval` until the server
    // stops.
    void answer_drip(std::chrono::milliseconds interval);
    // A rewrite whose connection closes half-way through the announced body.
    void answer_cut_off();

    // Waits this long before each answer (cut short when the server stops).
    void set_delay(std::chrono::milliseconds delay);
    // Replies wait until release() (or the server stops): a test can act while a
    // request is in flight.
    void hold();
    void release();
    // From now on a request without this key gets the service's 401 answer, which
    // quotes the key it was sent (the worst case for a client's error logging).
    void require_key(std::string key);

    std::vector<ReceivedRequest> requests() const { return server_.requests(); }
    std::size_t request_count() const { return server_.request_count(); }
    // Whether `count` requests have arrived within `limit`.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // The user's text in request `index` (from 0); "" when there is no such request or
    // it carries none.
    std::string user_text_of(std::size_t index) const;

    // The address a client is configured with.
    virtual std::string base_url() const = 0;
    int port() const { return server_.port(); }
    // "http://127.0.0.1:<port>" + path.
    std::string url(const std::string& path) const { return server_.url(path); }
    // Stops serving; held and delayed replies end at once. Idempotent.
    void stop();

    static constexpr const char* REWRITE_PREFIX = "[rewritten] ";

protected:
    enum class Mode { Rewrite, Text, Truncated, Empty, NullContent, Error, Raw, HangUp, Oversized, Drip, CutOff };

    struct Answer {
        Mode mode = Mode::Rewrite;
        std::string text;  // Text; the body for Error and Raw
        int status = 200;
        std::string content_type = "application/json";
        std::size_t size = 0;                  // Oversized
        bool declare_length = false;           // Oversized
        std::chrono::milliseconds interval{0};  // Drip
    };

    // Streams the Oversized and Drip replies.
    void stream_broken_reply(const Answer& answer, httplib::Response& response);

    FakeAiServer() = default;

    // The user's text in a request body; throws when there is none.
    virtual std::string user_text(const nlohmann::json& request) const = 0;
    // The service's reply for a (non-error) mode with `text` as content.
    virtual nlohmann::json reply(Mode mode, const std::string& text, const nlohmann::json& request) const = 0;
    // The key a request carries ("" when none), and the 401 body quoting it.
    virtual std::string sent_key(const httplib::Request& request) const = 0;
    virtual nlohmann::json key_refusal(const std::string& sent) const = 0;

    // The handler of the service's endpoint.
    void handle(const httplib::Request& request, httplib::Response& response);

    LoopbackServer server_;

private:
    mutable std::mutex mutex_;
    std::condition_variable released_changed_;
    Answer answer_;
    std::chrono::milliseconds delay_{0};
    bool holding_ = false;
    bool stopping_ = false;
    std::optional<std::string> required_key_;
};

}  // namespace velno::testing
