#pragma once
// One HTTP request of HttpClient. Plain http:// to this computer goes over a socket
// of our own (loopback_http_call.cpp): the local engines and stand-ins answer there,
// and libcurl with its TLS libraries stays unloaded for a program that talks to
// nothing else. Every other address goes through libcurl (curl_http_call.cpp).
// What both share is here: the headers sent, the reply size limit, the messages.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http_client.h"
#include "support/http_redaction.h"
#include "support/slow_transfer_watch.h"

namespace velno::http {

using Headers = std::vector<std::pair<std::string, std::string>>;
using BodySink = std::function<void(const char* data, std::size_t size)>;
using Clock = std::chrono::steady_clock;

inline constexpr int MAX_REDIRECTS = 10;
inline constexpr const char* USER_AGENT = "Velno";

class HttpCall {
public:
    virtual ~HttpCall() = default;
    HttpCall(const HttpCall&) = delete;
    HttpCall& operator=(const HttpCall&) = delete;

    // The request body; must outlive perform().
    virtual void set_body(const std::string& body) = 0;
    // A multipart form as the body; the parts must outlive perform(). A file that
    // cannot be read fails here, before anything is sent.
    virtual void set_parts(const std::vector<MultipartPart>& parts) = 0;

    // The final reply's status and announced length, known once its body arrives.
    virtual long status() const = 0;
    virtual std::optional<std::uint64_t> content_length() const = 0;

    // Runs the request, handing the final reply's body to `sink` as it arrives. A
    // failure `sink` throws ends the request and reaches the caller unchanged.
    HttpResponse perform(const BodySink& sink);
    // Runs the request and keeps the body, up to the reply size limit.
    HttpResponse perform();

    HttpError error(HttpError::Kind kind, const std::string& message, long status = 0, std::string body = {}) const;
    HttpError status_error(long status, const std::string& body) const;
    const std::string& where() const { return where_; }

protected:
    HttpCall(std::string method, const std::string& url, const HttpOptions& options, const Headers& defaults);

    virtual HttpResponse run(const BodySink& sink) = 0;

    // The caller's headers, after the defaults it did not set itself.
    const Headers& headers() const { return headers_; }
    // Whether redirects are followed: only without headers of the caller's own,
    // which may hold a key that must not reach another host.
    bool follows_redirects() const { return options_.headers.empty(); }

    // The options' minimum rate, watched from `now` (once the connection stands;
    // the connect time-out covers what comes before).
    void start_rate_watch(Clock::time_point now);
    // False once the request moved `moved` bytes too slowly for the minimum rate;
    // always true before start_rate_watch.
    bool keeps_up(std::uint64_t moved, Clock::time_point now);
    // The failure of a request that went below the minimum rate.
    HttpError too_slow() const;

    const std::string method_;
    const std::string url_;
    const std::string where_;  // "METHOD address" without the secrets, for messages
    const HttpOptions options_;
    const Headers defaults_;

private:
    Redactor redactor_;
    Headers headers_;
    std::optional<SlowTransferWatch> rate_watch_;
};

// A call for `url` over the fitting transport; `redirects` counts the hops that led
// to it.
std::unique_ptr<HttpCall> open_call(const std::string& method, const std::string& url, const HttpOptions& options,
                                    const Headers& defaults = {}, int redirects = 0);

std::unique_ptr<HttpCall> open_curl_call(const std::string& method, const std::string& url,
                                         const HttpOptions& options, const Headers& defaults);
std::unique_ptr<HttpCall> open_loopback_call(const std::string& method, const std::string& url,
                                             const HttpOptions& options, const Headers& defaults, int redirects);

// Whether `url` is plain http:// to 127.0.0.1 or localhost, without a user name.
bool is_plain_loopback_url(const std::string& url);

// Whether `name` is among `headers`, ignoring case.
bool has_header(const Headers& headers, const std::string& name);

// Adds a reply's header line "Name: value" to `headers`: names in lower case, the
// values of a repeated name joined by ", ". A line without a colon is ignored.
void add_reply_header(std::map<std::string, std::string>& headers, std::string_view line);

}  // namespace velno::http
