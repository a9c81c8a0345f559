#include "support/http_client.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <memory>

#include <curl/curl.h>

#include "support/download_file.h"
#include "support/http_redaction.h"
#include "support/logger.h"
#include "support/shared_library.h"
#include "support/unicode_text.h"

namespace velno {
namespace {

const Logger logger("velno.http");

using Clock = std::chrono::steady_clock;
using Kind = HttpError::Kind;

constexpr long MAX_REDIRECTS = 10;
// How much of an error reply a download keeps (it is not written to the file).
constexpr std::size_t MAX_ERROR_BODY = 64 * 1024;
constexpr const char* USER_AGENT = "Velno";

// libcurl is opened on the first request, not linked: most sessions make none
// before the user's first action, and linking would load its TLS, Kerberos and
// LDAP libraries at every start. <curl/curl.h> is used for types and constants.
struct CurlApi {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_mime_init) mime_init = nullptr;
    decltype(&curl_mime_free) mime_free = nullptr;
    decltype(&curl_mime_addpart) mime_addpart = nullptr;
    decltype(&curl_mime_name) mime_name = nullptr;
    decltype(&curl_mime_data) mime_data = nullptr;
    decltype(&curl_mime_filedata) mime_filedata = nullptr;
    decltype(&curl_mime_filename) mime_filename = nullptr;
    decltype(&curl_mime_type) mime_type = nullptr;
};

std::unique_ptr<CurlApi> resolve_curl(const SharedLibrary& library) {
    auto api = std::make_unique<CurlApi>();
    library.resolve(api->global_init, "curl_global_init");
    library.resolve(api->easy_init, "curl_easy_init");
    library.resolve(api->easy_setopt, "curl_easy_setopt");
    library.resolve(api->easy_getinfo, "curl_easy_getinfo");
    library.resolve(api->easy_perform, "curl_easy_perform");
    library.resolve(api->easy_cleanup, "curl_easy_cleanup");
    library.resolve(api->easy_strerror, "curl_easy_strerror");
    library.resolve(api->slist_append, "curl_slist_append");
    library.resolve(api->slist_free_all, "curl_slist_free_all");
    library.resolve(api->mime_init, "curl_mime_init");
    library.resolve(api->mime_free, "curl_mime_free");
    library.resolve(api->mime_addpart, "curl_mime_addpart");
    library.resolve(api->mime_name, "curl_mime_name");
    library.resolve(api->mime_data, "curl_mime_data");
    library.resolve(api->mime_filedata, "curl_mime_filedata");
    library.resolve(api->mime_filename, "curl_mime_filename");
    library.resolve(api->mime_type, "curl_mime_type");
    // Once, before the first handle: the table is made once per process, under a
    // lock that keeps every other request waiting for it.
    if (api->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        throw LibraryError(library.label() + " could not be initialised");
    logger.debug("Loaded {}", library.file_name());
    return api;
}

LazyLibrary<CurlApi>& curl_library() {
    static LazyLibrary<CurlApi> library("libcurl", library_file_names(OptionalLibrary::Curl), &resolve_curl);
    return library;
}

// The libcurl functions; a library that cannot be loaded fails the request
// described by `where` like any other failed request.
const CurlApi& curl_api(const std::string& where) {
    try {
        return curl_library().get();
    } catch (const LibraryError& e) {
        throw HttpError(Kind::Other, where + " failed: " + e.what());
    }
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

using Headers = std::vector<std::pair<std::string, std::string>>;

bool has_header(const Headers& headers, const std::string& name) {
    const std::string wanted = lower(name);
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == wanted; });
}

// One request on its own libcurl handle: options, callbacks, and the mapping of
// libcurl's outcome to HttpError.
class Call {
public:
    using BodySink = std::function<void(const char* data, std::size_t size)>;

    Call(std::string method, const std::string& url, const HttpOptions& options, const Headers& defaults = {})
        : method_(std::move(method)), where_(method_ + " " + printable_url(url)), redactor_(url, options.headers),
          connect_timeout_(options.connect_timeout), read_timeout_(options.read_timeout),
          max_reply_size_(options.max_reply_size), cancelled_(options.cancelled), api_(curl_api(where_)) {
        curl_ = api_.easy_init();
        if (!curl_) throw HttpError(Kind::Other, "Could not start " + where_);
        error_text_[0] = '\0';

        Headers headers;
        for (const auto& header : defaults)
            if (!has_header(options.headers, header.first)) headers.push_back(header);
        headers.insert(headers.end(), options.headers.begin(), options.headers.end());
        for (const auto& [name, value] : headers) {
            // "Name;" sends an empty header; "Name:" would remove it.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            header_list_ = api_.slist_append(header_list_, line.c_str());
        }
        // libcurl would otherwise wait for "100 Continue" before sending a large body.
        if (!has_header(headers, "Expect")) header_list_ = api_.slist_append(header_list_, "Expect:");

        set(CURLOPT_URL, url.c_str());
        set(CURLOPT_ERRORBUFFER, error_text_);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // A request that carries headers of its own (an API key) never follows a
        // redirect: libcurl would forward those headers to whatever host it names.
        set(CURLOPT_FOLLOWLOCATION, options.headers.empty() ? 1L : 0L);
        set(CURLOPT_MAXREDIRS, MAX_REDIRECTS);
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        set(CURLOPT_USERAGENT, USER_AGENT);
        set(CURLOPT_HTTPHEADER, header_list_);
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
        if (options.total_timeout.count() > 0)
            set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
        set(CURLOPT_HEADERFUNCTION, &Call::on_header);
        set(CURLOPT_HEADERDATA, this);
        set(CURLOPT_WRITEFUNCTION, &Call::on_body);
        set(CURLOPT_WRITEDATA, this);
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_XFERINFOFUNCTION, &Call::on_progress);
        set(CURLOPT_XFERINFODATA, this);
        set_method();
    }

    ~Call() {
        api_.easy_cleanup(curl_);
        api_.slist_free_all(header_list_);
        api_.mime_free(mime_);
    }

    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // The request body; must outlive perform().
    void set_body(const std::string& body) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        set(CURLOPT_POSTFIELDS, body.data());
        if (method_ != "POST") set(CURLOPT_CUSTOMREQUEST, method_.c_str());
    }

    void set_parts(const std::vector<MultipartPart>& parts) {
        mime_ = api_.mime_init(curl_);
        for (const auto& part : parts) {
            curl_mimepart* field = api_.mime_addpart(mime_);
            api_.mime_name(field, part.name.c_str());
            if (part.file) {
                // libcurl takes file names in UTF-8 on Windows too.
                if (api_.mime_filedata(field, utf8_path(*part.file).c_str()) != CURLE_OK)
                    throw HttpError(Kind::Other,
                                    "Cannot read the file " + utf8_file_name(*part.file) + " to upload to " + where_);
            } else {
                api_.mime_data(field, part.value.data(), part.value.size());
            }
            if (!part.filename.empty()) api_.mime_filename(field, part.filename.c_str());
            if (!part.content_type.empty()) api_.mime_type(field, part.content_type.c_str());
        }
        set(CURLOPT_MIMEPOST, mime_);
    }

    long status() const {
        long code = 0;
        api_.easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    std::optional<std::uint64_t> content_length() const {
        curl_off_t length = -1;
        api_.easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length < 0) return std::nullopt;
        return static_cast<std::uint64_t>(length);
    }

    // Runs the request, handing the final reply's body to `sink` as it arrives.
    HttpResponse perform(BodySink sink) {
        sink_ = std::move(sink);
        started_at_ = Clock::now();
        const CURLcode result = api_.easy_perform(curl_);
        if (failure_) std::rethrow_exception(failure_);
        if (result != CURLE_OK) throw transport_error(result);
        HttpResponse response;
        response.status = status();
        response.headers = std::move(headers_);
        logger.debug("{} -> {}", where_, response.status);
        return response;
    }

    // Runs the request and collects the body, up to the reply size limit.
    HttpResponse perform() {
        std::string body;
        bool length_checked = false;
        HttpResponse response = perform([&](const char* data, std::size_t size) {
            if (!length_checked) {
                length_checked = true;
                if (const auto announced = content_length(); announced && *announced > max_reply_size_)
                    throw too_large();
            }
            if (size > max_reply_size_ - body.size()) throw too_large();
            body.append(data, size);
        });
        response.body = std::move(body);
        return response;
    }

    HttpError error(Kind kind, const std::string& message, long status = 0, std::string body = {}) const {
        return HttpError(kind, redactor_.apply(message), status, std::move(body));
    }

    HttpError status_error(long status, const std::string& body) const {
        std::string message = "HTTP " + std::to_string(status) + " from " + where_;
        if (!trim(body).empty()) message += ": " + message_excerpt(body);
        return error(Kind::Status, message, status, body);
    }

    const std::string& where() const { return where_; }

private:
    HttpError too_large() const {
        return error(Kind::Body, fmt::format("The reply from {} is larger than the limit of {} bytes", where_,
                                             max_reply_size_));
    }

    // Passes `value` on with its own type, as libcurl's variadic setter needs.
    template <typename Value>
    void set(CURLoption option, Value value) {
        api_.easy_setopt(curl_, option, value);
    }

    void set_method() {
        if (method_ == "GET")
            set(CURLOPT_HTTPGET, 1L);
        else if (method_ == "HEAD")
            set(CURLOPT_NOBODY, 1L);
        else if (method_ != "POST")
            set(CURLOPT_CUSTOMREQUEST, method_.c_str());
    }

    HttpError transport_error(CURLcode result) const {
        const std::string detail = error_text_[0] ? error_text_ : api_.easy_strerror(result);
        switch (result) {
        case CURLE_ABORTED_BY_CALLBACK:
            if (cancel_seen_) return error(Kind::Cancelled, where_ + " was cancelled");
            if (stalled_)
                return error(Kind::Timeout, fmt::format("{} timed out: no data for {} ms", where_,
                                                        read_timeout_.count()));
            break;
        case CURLE_OPERATION_TIMEDOUT:
            if (!connected_) return error(Kind::Connect, "Cannot connect to " + where_ + ": " + detail);
            return error(Kind::Timeout, where_ + " timed out: " + detail);
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
            return error(Kind::Connect, "Cannot connect to " + where_ + ": " + detail);
        default:
            break;
        }
        return error(Kind::Other, where_ + " failed: " + detail);
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        auto& call = *static_cast<Call*>(self);
        const std::string_view line = trim(std::string_view(data, size * count));
        if (line.starts_with("HTTP/")) {
            call.headers_.clear();  // a new reply after a redirect
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            const std::string name = lower(std::string(trim(line.substr(0, colon))));
            const std::string value(trim(line.substr(colon + 1)));
            auto [it, inserted] = call.headers_.emplace(name, value);
            if (!inserted) it->second += ", " + value;
        }
        return size * count;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto& call = *static_cast<Call*>(self);
        try {
            call.sink_(data, size * count);
            return size * count;
        } catch (...) {
            call.failure_ = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
    }

    // Enforces the wait-for-data limit. It starts once the connection stands (the
    // connect time-out covers what comes before) and restarts whenever a byte
    // moves in either direction.
    static int on_progress(void* self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
        auto& call = *static_cast<Call*>(self);
        if (call.cancelled_ && call.cancelled_()) {
            call.cancel_seen_ = true;
            return 1;
        }
        const auto now = Clock::now();
        if (!call.connected_) {
            curl_off_t pretransfer = 0;
            call.api_.easy_getinfo(call.curl_, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
            if (pretransfer > 0) {
                call.connected_ = true;
                call.last_activity_ = now;
            } else {
                // libcurl enforces the connect time-out itself; this is only a
                // backstop should the connected moment go unnoticed.
                if (now - call.started_at_ >= call.connect_timeout_ + call.read_timeout_) {
                    call.stalled_ = true;
                    return 1;
                }
                return 0;
            }
        }
        if (down != call.seen_down_ || up != call.seen_up_) {
            call.seen_down_ = down;
            call.seen_up_ = up;
            call.last_activity_ = now;
            return 0;
        }
        if (now - call.last_activity_ >= call.read_timeout_) {
            call.stalled_ = true;
            return 1;
        }
        return 0;
    }

    std::string method_;
    std::string where_;
    Redactor redactor_;
    std::chrono::milliseconds connect_timeout_;
    std::chrono::milliseconds read_timeout_;
    std::size_t max_reply_size_;
    std::function<bool()> cancelled_;
    Clock::time_point started_at_;
    const CurlApi& api_;
    CURL* curl_ = nullptr;
    curl_slist* header_list_ = nullptr;
    curl_mime* mime_ = nullptr;
    char error_text_[CURL_ERROR_SIZE];
    BodySink sink_;
    std::exception_ptr failure_;
    std::map<std::string, std::string> headers_;
    bool connected_ = false;
    bool stalled_ = false;
    bool cancel_seen_ = false;
    Clock::time_point last_activity_;
    curl_off_t seen_down_ = -1;
    curl_off_t seen_up_ = -1;
};

bool is_success(long status) { return status >= 200 && status < 300; }

nlohmann::json parse_json_reply(const Call& call, const HttpResponse& response) {
    if (!is_success(response.status)) throw call.status_error(response.status, response.body);
    auto json = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded())
        throw call.error(Kind::Body, "Expected JSON from " + call.where() + ", got: " + message_excerpt(response.body),
                         response.status, response.body);
    return json;
}

const Headers JSON_ACCEPT = {{"Accept", "application/json"}};
const Headers JSON_POST = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};

}  // namespace

HttpResponse HttpClient::request(const std::string& method, const std::string& url, const std::string& body,
                                 const HttpOptions& options) {
    Call call(method, url, options);
    if (!body.empty() || method == "POST") call.set_body(body);
    return call.perform();
}

HttpResponse HttpClient::get(const std::string& url, const HttpOptions& options) {
    return request("GET", url, {}, options);
}

nlohmann::json HttpClient::get_json(const std::string& url, const HttpOptions& options) {
    Call call("GET", url, options, JSON_ACCEPT);
    return parse_json_reply(call, call.perform());
}

nlohmann::json HttpClient::post_json(const std::string& url, const nlohmann::json& body, const HttpOptions& options) {
    // Text from the clipboard may hold broken UTF-8; send a replacement character
    // rather than fail the whole request.
    const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    Call call("POST", url, options, JSON_POST);
    call.set_body(text);
    return parse_json_reply(call, call.perform());
}

nlohmann::json HttpClient::post_multipart(const std::string& url, const std::vector<MultipartPart>& parts,
                                          const HttpOptions& options) {
    Call call("POST", url, options, JSON_ACCEPT);
    call.set_parts(parts);
    return parse_json_reply(call, call.perform());
}

std::string HttpClient::post_multipart_text(const std::string& url, const std::vector<MultipartPart>& parts,
                                            const HttpOptions& options) {
    Call call("POST", url, options);
    call.set_parts(parts);
    HttpResponse response = call.perform();
    if (!is_success(response.status)) throw call.status_error(response.status, response.body);
    return std::move(response.body);
}

void HttpClient::download(const std::string& url, const std::filesystem::path& target,
                          const DownloadProgress& progress, const HttpOptions& options) {
    Call call("GET", url, options);
    DownloadFile file(target);
    std::string piece;
    piece.reserve(DOWNLOAD_CHUNK_SIZE);
    std::string error_body;
    std::uint64_t written = 0;
    std::optional<std::uint64_t> total;
    bool started = false;

    auto write_piece = [&] {
        file.write(piece);
        written += piece.size();
        piece.clear();
        if (progress) progress(written, total);
    };
    const HttpResponse response = call.perform([&](const char* data, std::size_t size) {
        if (!is_success(call.status())) {
            // An error page is kept for the message, never written to the file.
            error_body.append(data, std::min(size, MAX_ERROR_BODY - std::min(MAX_ERROR_BODY, error_body.size())));
            return;
        }
        if (!started) {
            started = true;
            total = call.content_length();
        }
        while (size > 0) {
            const std::size_t take = std::min(size, DOWNLOAD_CHUNK_SIZE - piece.size());
            piece.append(data, take);
            data += take;
            size -= take;
            if (piece.size() == DOWNLOAD_CHUNK_SIZE) write_piece();
        }
    });
    if (!is_success(response.status)) throw call.status_error(response.status, error_body);
    if (!piece.empty()) write_piece();
    file.commit();
    logger.debug("Downloaded {} bytes from {}", written, call.where());
}

void set_http_library_for_testing(std::vector<std::string> file_names) {
    curl_library().use_file_names(std::move(file_names));
}

std::string service_base(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
    return fallback;
}

}  // namespace velno
