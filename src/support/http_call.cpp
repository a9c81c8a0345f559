/*
 * Holds what requests share whichever transport carries them, and picks that transport. open_call
 * creates the call, whose constructor merges the headers and prepares the address used in
 * messages. Both forms of perform() end in the transport's run(): the buffering one wraps the
 * streaming one with a sink that enforces the reply limit. Failures built here go through error(),
 * which passes the message through the redactor.
 */
#include "support/http_call.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include <fmt/format.h>

#include "support/logger.h"
#include "support/unicode_text.h"

namespace velno::http {
namespace {

const Logger logger("velno.http");

// Read by open_call on whichever thread starts a request, hence atomic. A change affects only
// calls opened afterwards.
std::atomic<bool> own_loopback_client{true};

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Without this return, blank text would pass npos to substr, which throws.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

bool has_header(const Headers& headers, const std::string& name) {
    const std::string wanted = ascii_lower(name);
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return ascii_lower(h.first) == wanted; });
}

void add_reply_header(std::map<std::string, std::string>& headers, std::string_view line) {
    line = trim(line);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string name = ascii_lower(std::string(trim(line.substr(0, colon))));
    const std::string value(trim(line.substr(colon + 1)));
    // emplace leaves an existing entry alone, so a second value is appended: "a" then "b" becomes
    // "a, b".
    auto [it, inserted] = headers.emplace(name, value);
    if (!inserted) it->second += ", " + value;
}

bool is_plain_loopback_url(const std::string& url) {
    constexpr std::string_view scheme = "http://";
    if (!starts_with_ignoring_ascii_case(url, scheme)) return false;
    const std::string_view rest = std::string_view(url).substr(scheme.size());
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return false;
    const std::string host = ascii_lower(std::string(authority.substr(0, authority.find(':'))));
    return host == "127.0.0.1" || host == "localhost";
}

// where_ reads the member method_, not the moved-from parameter, so method_ must stay declared
// before where_.
HttpCall::HttpCall(std::string method, const std::string& url, const HttpOptions& options, const Headers& defaults)
    : method_(std::move(method)), url_(url), where_(method_ + " " + printable_url(url)), options_(options),
      defaults_(defaults), redactor_(url, options.headers) {
    // A caller's "accept" displaces a default "Accept", because has_header ignores case.
    for (const auto& header : defaults)
        if (!has_header(options.headers, header.first)) headers_.push_back(header);
    headers_.insert(headers_.end(), options.headers.begin(), options.headers.end());
}

HttpResponse HttpCall::perform(const BodySink& sink) {
    HttpResponse response = run(sink);
    logger.debug("{} -> {}", where_, response.status);
    return response;
}

HttpResponse HttpCall::perform() {
    const std::size_t limit = options_.max_reply_size;
    auto too_large = [&] {
        return error(HttpError::Kind::Body,
                     fmt::format("The reply from {} is larger than the limit of {} bytes", where_, limit));
    };
    std::string body;
    bool length_checked = false;
    HttpResponse response = perform([&](const char* data, std::size_t size) {
        // The announced length is known only once the body arrives, so it is checked at the first
        // piece, before anything is stored.
        if (!length_checked) {
            length_checked = true;
            if (const auto announced = content_length(); announced && *announced > limit) throw too_large();
        }
        // body never grows past limit, so the subtraction cannot wrap. With a limit of 10 and 8
        // bytes held, 2 more fit and 3 are refused.
        if (size > limit - body.size()) throw too_large();
        body.append(data, size);
    });
    response.body = std::move(body);
    return response;
}

void HttpCall::start_rate_watch(Clock::time_point now) {
    rate_watch_.emplace(options_.minimum_rate.bytes_per_second, options_.minimum_rate.period, now);
}

bool HttpCall::keeps_up(std::uint64_t moved, Clock::time_point now) {
    return !rate_watch_ || rate_watch_->keeps_up(moved, now);
}

HttpError HttpCall::too_slow() const {
    // The cast drops fractions: a period of 1500 ms reads as 1 s.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options_.minimum_rate.period).count();
    return error(HttpError::Kind::Timeout,
                 fmt::format("{} is too slow: fewer than {} bytes a second arrived for {} s", where_,
                             options_.minimum_rate.bytes_per_second, seconds));
}

HttpError HttpCall::error(HttpError::Kind kind, const std::string& message, long status, std::string body) const {
    // Only the message is redacted; the body is handed on as received.
    return HttpError(kind, redactor_.apply(message), status, std::move(body));
}

HttpError HttpCall::status_error(long status, const std::string& body) const {
    std::string message = "HTTP " + std::to_string(status) + " from " + where_;
    // A blank body adds nothing, so the message does not end in a bare colon.
    if (!trim(body).empty()) message += ": " + message_excerpt(body);
    return error(HttpError::Kind::Status, message, status, body);
}

std::unique_ptr<HttpCall> open_call(const std::string& method, const std::string& url, const HttpOptions& options,
                                    const Headers& defaults, int redirects) {
    // Only the loopback transport is given the hop count.
    if (own_loopback_client && is_plain_loopback_url(url))
        return open_loopback_call(method, url, options, defaults, redirects);
    return open_curl_call(method, url, options, defaults);
}

}  // namespace velno::http

namespace velno {

void set_loopback_http_for_testing(bool own_client) { http::own_loopback_client = own_client; }

}  // namespace velno
