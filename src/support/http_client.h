#pragma once
// Blocking HTTP for worker threads: JSON requests, streamed downloads to a file and
// multipart uploads. Redirects are followed and TLS is verified. Plain http:// to
// 127.0.0.1 or localhost (the local engines) goes over a socket of the program's
// own; everything else over libcurl, loaded on its first request.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/bounded_json.h"

namespace velno {

class HttpError : public std::runtime_error {
public:
    // Which step failed: the connection (a time-out while connecting included), a
    // wait for data or the whole-request limit, the status the server answered
    // with, or the body it sent; Cancelled: the caller's `cancelled` said so. Other:
    // anything else (a reset mid-transfer, a download that cannot be written, a bad
    // address).
    //
    // Messages name the method and the address without its query, user name or
    // password, and never carry a header value from HttpOptions, since those may
    // be API keys. body() is the server's reply as received.
    enum class Kind { Connect, Timeout, Status, Body, Cancelled, Other };

    HttpError(Kind kind, std::string message, long status = 0, std::string body = {})
        : std::runtime_error(std::move(message)), kind_(kind), status_(status), body_(std::move(body)) {}
    Kind kind() const { return kind_; }
    long status() const { return status_; }        // the HTTP status for Kind::Status
    const std::string& body() const { return body_; }  // the error body for Kind::Status

private:
    Kind kind_;
    long status_;
    std::string body_;
};

// Far above any JSON answer the program asks for (a release listing is a few
// hundred KiB, a chat reply a few dozen).
inline constexpr std::size_t DEFAULT_MAX_REPLY_SIZE = 8 * 1024 * 1024;
// Far above any file the program downloads; callers pass the limit of what they fetch.
inline constexpr std::uint64_t DEFAULT_MAX_DOWNLOAD_SIZE = std::uint64_t{8} << 30;

// The slowest a request may go: fewer than `bytes_per_second` on average over a whole
// `period` (the first one counted from the moment the connection stands) fails it.
// A trickle of a byte now and then resets every wait-for-data limit; this one does not.
struct MinimumRate {
    std::uint64_t bytes_per_second = 0;  // zero: no minimum
    std::chrono::milliseconds period{std::chrono::seconds(60)};
};

// How a JSON answer from a server is parsed: no longer than a reply may be, and far
// deeper than any answer the program reads (release listings, model lists and
// provider replies are a few levels deep). A deeper one is not JSON to the program.
inline constexpr JsonLimits JSON_REPLY_LIMITS{DEFAULT_MAX_REPLY_SIZE, 64};

struct HttpOptions {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    // The longest wait for the next piece of data; the request fails with
    // Kind::Timeout when nothing arrives for this long.
    std::chrono::milliseconds read_timeout{std::chrono::seconds(60)};
    // Limit for the whole request; zero means none.
    std::chrono::milliseconds total_timeout{0};
    // The most a reply kept in memory may hold; a longer one fails with Kind::Body
    // as soon as it passes the limit (or announces a longer Content-Length), so a
    // runaway server cannot fill the memory. Downloads to a file have a limit of their own.
    std::size_t max_reply_size = DEFAULT_MAX_REPLY_SIZE;
    // The most a download to a file may bring: a longer body fails with Kind::Body as
    // soon as it passes the limit, one that announces a longer Content-Length before
    // any of it is written, so a runaway server cannot fill the disk.
    std::uint64_t max_download_size = DEFAULT_MAX_DOWNLOAD_SIZE;
    // A request slower than this fails with Kind::Timeout.
    MinimumRate minimum_rate;
    // Request headers (name, value). A request with headers of its own does not
    // follow redirects, so a key in them never reaches another host.
    std::vector<std::pair<std::string, std::string>> headers;
    // Asked while the request runs, connecting included, at least about once a
    // second; true ends it with Kind::Cancelled. Lets a caller give up on a slow
    // download at once instead of after the next piece or time-out.
    std::function<bool()> cancelled;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
};

struct MultipartPart {
    std::string name;
    std::string value;                       // text field, or file content when filename is set
    std::optional<std::filesystem::path> file;  // send this file's content instead of value
    std::string filename;                    // sent as the part's file name when not empty
    std::string content_type;
};

// Called while a download runs: bytes so far and the total when the server said it.
using DownloadProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

class HttpClient {
public:
    // Any status; throws HttpError for connection, time-out and transport failures.
    HttpResponse request(const std::string& method, const std::string& url, const std::string& body,
                         const HttpOptions& options = {});
    HttpResponse get(const std::string& url, const HttpOptions& options = {});

    // JSON in and out. Throw HttpError: Kind::Status for a status outside 2xx (with
    // the body), Kind::Body when the answer is not JSON or is nested deeper than
    // JSON_REPLY_LIMITS allows.
    nlohmann::json get_json(const std::string& url, const HttpOptions& options = {});
    nlohmann::json post_json(const std::string& url, const nlohmann::json& body, const HttpOptions& options = {});
    nlohmann::json post_multipart(const std::string& url, const std::vector<MultipartPart>& parts,
                                  const HttpOptions& options = {});
    // A multipart form whose answer is plain text: the body as received. Throws
    // HttpError Kind::Status (with the body) for a status outside 2xx.
    std::string post_multipart_text(const std::string& url, const std::vector<MultipartPart>& parts,
                                    const HttpOptions& options = {});

    // Streams the body to `target` in pieces of DOWNLOAD_CHUNK_SIZE, calling
    // `progress` after each. A failed download leaves no file at `target`. A body
    // past `options.max_download_size`, or longer than its announced Content-Length,
    // is cut off there and fails with Kind::Body; an error page is read no further
    // than the part its message quotes.
    // The body goes to a hidden temporary file beside `target` (parent folders are
    // created) that replaces `target` only once complete. `progress` runs on the
    // calling thread after each whole piece and once more for a last shorter one;
    // an empty body reports nothing. A failure it throws ends the download and
    // reaches the caller unchanged. Any status outside 2xx is Kind::Status. Temporary
    // files that ended downloads into the same folder left behind are removed first
    // (see DownloadFile).
    void download(const std::string& url, const std::filesystem::path& target, const DownloadProgress& progress = {},
                  const HttpOptions& options = {});

    static constexpr std::size_t DOWNLOAD_CHUNK_SIZE = 256 * 1024;
};

// libcurl is loaded on the first request that needs it. When it cannot be loaded
// (or lacks a function this client uses), each such request fails with an
// HttpError of Kind::Other naming the library, and the next one tries again.
//
// For tests: the file names libcurl is loaded from, tried in order, for requests
// started from now on; an empty list restores the usual names.
void set_http_library_for_testing(std::vector<std::string> file_names);

// For tests: whether plain http:// to this computer goes over the program's own
// socket (the default) or through libcurl like every other address.
void set_loopback_http_for_testing(bool own_client);

// The value of environment variable `name` when set and non-empty, else `fallback`.
// Every outside service's base address goes through this, so tests can point it
// at a stand-in on 127.0.0.1.
std::string service_base(const char* name, const std::string& fallback);

}  // namespace velno
