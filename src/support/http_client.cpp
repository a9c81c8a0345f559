/*
 * Turns each public request into one HttpCall: open it, attach a body or parts, perform it, then
 * judge the status. The JSON methods share parse_json_reply, which turns a bad status or
 * unreadable answer into an HttpError. A download instead streams: incoming bytes pass
 * DownloadLimit, gather in a piece, and go to DownloadFile, which is committed only after the
 * status is known to be good and the last piece is written. An exception before that leaves the
 * file uncommitted, and its destructor removes the temporary file.
 */
#include "support/http_client.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "support/download_file.h"
#include "support/download_limit.h"
#include "support/http_call.h"
#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.http");

using http::HttpCall;
using http::open_call;
using Kind = HttpError::Kind;

// How much of an error reply a download keeps (it is not written to the file).
constexpr std::size_t MAX_ERROR_BODY = 64 * 1024;

bool is_success(long status) { return status >= 200 && status < 300; }

// The status is judged before parsing, so an HTML error page fails as Kind::Status and not as bad
// JSON. The parser's size limit is the larger of the caller's and the 8 MiB default: a caller
// allowing 16 MiB gets 16, while one allowing 1 MiB keeps 8 here, its reply having already been
// held to 1.
nlohmann::json parse_json_reply(const HttpCall& call, const HttpResponse& response, const HttpOptions& options) {
    if (!is_success(response.status)) throw call.status_error(response.status, response.body);
    // The reply's length was held to the caller's limit while it was read.
    const JsonLimits limits{std::max(options.max_reply_size, JSON_REPLY_LIMITS.max_bytes), JSON_REPLY_LIMITS.max_depth};
    std::string why;
    auto json = parse_bounded_json(response.body, limits, &why);
    if (!json)
        throw call.error(Kind::Body,
                         "Expected JSON from " + call.where() + " (" + why + "), got: " + message_excerpt(response.body),
                         response.status, response.body);
    return std::move(*json);
}

const http::Headers JSON_ACCEPT = {{"Accept", "application/json"}};
const http::Headers JSON_POST = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};

}  // namespace

HttpResponse HttpClient::request(const std::string& method, const std::string& url, const std::string& body,
                                 const HttpOptions& options) {
    const auto call = open_call(method, url, options);
    // A POST gets set_body even with an empty body; for other methods an empty body means none is
    // set.
    if (!body.empty() || method == "POST") call->set_body(body);
    return call->perform();
}

HttpResponse HttpClient::get(const std::string& url, const HttpOptions& options) {
    return request("GET", url, {}, options);
}

nlohmann::json HttpClient::get_json(const std::string& url, const HttpOptions& options) {
    const auto call = open_call("GET", url, options, JSON_ACCEPT);
    return parse_json_reply(*call, call->perform(), options);
}

nlohmann::json HttpClient::post_json(const std::string& url, const nlohmann::json& body, const HttpOptions& options) {
    // Text from the clipboard may hold broken UTF-8; send a replacement character
    // rather than fail the whole request.
    const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto call = open_call("POST", url, options, JSON_POST);
    // text is a local that lasts until the method returns, as set_body needs the body to outlive
    // perform().
    call->set_body(text);
    return parse_json_reply(*call, call->perform(), options);
}

nlohmann::json HttpClient::post_multipart(const std::string& url, const std::vector<MultipartPart>& parts,
                                          const HttpOptions& options) {
    const auto call = open_call("POST", url, options, JSON_ACCEPT);
    call->set_parts(parts);
    return parse_json_reply(*call, call->perform(), options);
}

std::string HttpClient::post_multipart_text(const std::string& url, const std::vector<MultipartPart>& parts,
                                            const HttpOptions& options) {
    const auto call = open_call("POST", url, options);
    call->set_parts(parts);
    HttpResponse response = call->perform();
    if (!is_success(response.status)) throw call->status_error(response.status, response.body);
    return std::move(response.body);
}

void HttpClient::download(const std::string& url, const std::filesystem::path& target,
                          const DownloadProgress& progress, const HttpOptions& options) {
    // Opened before the DownloadFile exists, so a call that cannot be opened touches nothing in
    // the target's folder.
    const auto call = open_call("GET", url, options);
    DownloadFile file(target);
    std::string piece;
    piece.reserve(DOWNLOAD_CHUNK_SIZE);
    std::string error_body;
    std::uint64_t written = 0;
    std::optional<std::uint64_t> total;
    bool started = false;
    DownloadLimit limit(options.max_download_size);

    // Progress is reported after the write, so the count never runs ahead of what the file took. A
    // body of 600 KiB reports 256, 512 and then 600 KiB.
    auto write_piece = [&] {
        file.write(piece);
        written += piece.size();
        piece.clear();
        if (progress) progress(written, total);
    };
    auto refuse = [&](DownloadLimit::Verdict verdict) {
        switch (verdict) {
        case DownloadLimit::Verdict::Fits: return;
        case DownloadLimit::Verdict::OverLimit:
            // announce() and receive() both give OverLimit. An announced length above the limit is
            // refused before receive() is ever asked, so this test tells the two cases apart.
            if (limit.announced() && *limit.announced() > limit.limit())
                throw call->error(Kind::Body, fmt::format("The download from {} announces {} bytes, more than the "
                                                          "limit of {} bytes",
                                                          call->where(), *limit.announced(), limit.limit()));
            throw call->error(Kind::Body, fmt::format("The download from {} is larger than the limit of {} bytes",
                                                      call->where(), limit.limit()));
        case DownloadLimit::Verdict::OverAnnounced:
            // OverAnnounced arises only when a length was announced, so the fallback of 0 is never
            // shown.
            throw call->error(Kind::Body, fmt::format("The download from {} is longer than the {} bytes it announced",
                                                      call->where(), limit.announced().value_or(0)));
        }
    };
    const HttpResponse response = call->perform([&](const char* data, std::size_t size) {
        if (!is_success(call->status())) {
            // An error page is kept for the message, never written to the file, and
            // read no further than the message needs.
            error_body.append(data, std::min(size, MAX_ERROR_BODY - error_body.size()));
            // Throwing at exactly MAX_ERROR_BODY ends the transfer, and error_body never exceeds
            // that size, so the subtraction above cannot wrap. A shorter error page is reported
            // after perform() returns.
            if (error_body.size() == MAX_ERROR_BODY) throw call->status_error(call->status(), error_body);
            return;
        }
        // A flag is needed because total may stay empty after the check. announce() must come
        // before the first receive(), which compares against the announced length.
        if (!started) {
            started = true;
            total = call->content_length();
            refuse(limit.announce(total));
        }
        // The whole arriving block is judged before any of it is copied, so no byte of a refused
        // block reaches the piece or the file.
        refuse(limit.receive(size));
        // Blocks arrive in any size and are recut to DOWNLOAD_CHUNK_SIZE. With 200 KiB held and
        // 100 KiB arriving, 56 fill the piece, which is written, and 44 start the next.
        while (size > 0) {
            const std::size_t take = std::min(size, DOWNLOAD_CHUNK_SIZE - piece.size());
            piece.append(data, take);
            data += take;
            size -= take;
            if (piece.size() == DOWNLOAD_CHUNK_SIZE) write_piece();
        }
    });
    // Must precede commit(): an error reply with a short or empty body gets this far without
    // throwing, and would otherwise replace the target with an empty file.
    if (!is_success(response.status)) throw call->status_error(response.status, error_body);
    // The remainder below a whole chunk is still in memory and must be written before the commit.
    if (!piece.empty()) write_piece();
    file.commit();
    logger.debug("Downloaded {} bytes from {}", written, call->where());
}

std::string service_base(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    // getenv gives null for an unset variable, so the pointer is tested before it is read.
    if (value && *value) return value;
    return fallback;
}

}  // namespace velno
