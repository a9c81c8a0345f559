#include "support/http_call.h"

#include <algorithm>
#include <exception>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "support/logger.h"
#include "support/shared_library.h"
#include "support/unicode_text.h"

namespace velno::http {
namespace {

const Logger logger("velno.http");

using Kind = HttpError::Kind;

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


// One request on its own libcurl handle: options, callbacks, and the mapping of
// libcurl's outcome to HttpError.
class CurlCall final : public HttpCall {
public:
    CurlCall(std::string method, const std::string& url, const HttpOptions& options, const Headers& defaults)
        : HttpCall(std::move(method), url, options, defaults), api_(curl_api(where_)) {
        curl_ = api_.easy_init();
        if (!curl_) throw HttpError(Kind::Other, "Could not start " + where_);
        error_text_[0] = '\0';

        for (const auto& [name, value] : headers()) {
            // "Name;" sends an empty header; "Name:" would remove it.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            header_list_ = api_.slist_append(header_list_, line.c_str());
        }
        // libcurl would otherwise wait for "100 Continue" before sending a large body.
        if (!has_header(headers(), "Expect")) header_list_ = api_.slist_append(header_list_, "Expect:");

        set(CURLOPT_URL, url.c_str());
        set(CURLOPT_ERRORBUFFER, error_text_);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // A request that carries headers of its own (an API key) never follows a
        // redirect: libcurl would forward those headers to whatever host it names.
        set(CURLOPT_FOLLOWLOCATION, follows_redirects() ? 1L : 0L);
        set(CURLOPT_MAXREDIRS, static_cast<long>(MAX_REDIRECTS));
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        set(CURLOPT_USERAGENT, USER_AGENT);
        set(CURLOPT_HTTPHEADER, header_list_);
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
        if (options.total_timeout.count() > 0)
            set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
        set(CURLOPT_HEADERFUNCTION, &CurlCall::on_header);
        set(CURLOPT_HEADERDATA, this);
        set(CURLOPT_WRITEFUNCTION, &CurlCall::on_body);
        set(CURLOPT_WRITEDATA, this);
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_XFERINFOFUNCTION, &CurlCall::on_progress);
        set(CURLOPT_XFERINFODATA, this);
        set_method();
    }

    ~CurlCall() override {
        api_.easy_cleanup(curl_);
        api_.slist_free_all(header_list_);
        api_.mime_free(mime_);
    }

    void set_body(const std::string& body) override {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        set(CURLOPT_POSTFIELDS, body.data());
        if (method_ != "POST") set(CURLOPT_CUSTOMREQUEST, method_.c_str());
    }

    void set_parts(const std::vector<MultipartPart>& parts) override {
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

    long status() const override {
        long code = 0;
        api_.easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    std::optional<std::uint64_t> content_length() const override {
        curl_off_t length = -1;
        api_.easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0) return static_cast<std::uint64_t>(length);
        // libcurl forgets the length of a reply that also comes in chunks; the
        // server still announced it, and a body past it is not what it said.
        const auto header = reply_headers_.find("content-length");
        if (header == reply_headers_.end()) return std::nullopt;
        const std::string& digits = header->second;
        if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return std::stoull(digits);
    }

private:
    HttpResponse run(const BodySink& sink) override {
        sink_ = &sink;
        started_at_ = Clock::now();
        const CURLcode result = api_.easy_perform(curl_);
        if (failure_) std::rethrow_exception(failure_);
        if (result != CURLE_OK) throw transport_error(result);
        HttpResponse response;
        response.status = status();
        response.headers = std::move(reply_headers_);
        return response;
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
                                                        options_.read_timeout.count()));
            if (too_slow_) return too_slow();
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
        auto& call = *static_cast<CurlCall*>(self);
        const std::string_view line(data, size * count);
        if (line.starts_with("HTTP/"))
            call.reply_headers_.clear();  // a new reply after a redirect
        else
            add_reply_header(call.reply_headers_, line);
        return size * count;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto& call = *static_cast<CurlCall*>(self);
        try {
            (*call.sink_)(data, size * count);
            return size * count;
        } catch (...) {
            call.failure_ = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
    }

    // Enforces the wait-for-data limit and the minimum rate. Both start once the
    // connection stands (the connect time-out covers what comes before); the first
    // restarts whenever a byte moves in either direction.
    static int on_progress(void* self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
        auto& call = *static_cast<CurlCall*>(self);
        if (call.options_.cancelled && call.options_.cancelled()) {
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
                call.start_rate_watch(now);
            } else {
                // libcurl enforces the connect time-out itself; this is only a
                // backstop should the connected moment go unnoticed.
                if (now - call.started_at_ >= call.options_.connect_timeout + call.options_.read_timeout) {
                    call.stalled_ = true;
                    return 1;
                }
                return 0;
            }
        }
        if (!call.keeps_up(static_cast<std::uint64_t>(down + up), now)) {
            call.too_slow_ = true;
            return 1;
        }
        if (down != call.seen_down_ || up != call.seen_up_) {
            call.seen_down_ = down;
            call.seen_up_ = up;
            call.last_activity_ = now;
            return 0;
        }
        if (now - call.last_activity_ >= call.options_.read_timeout) {
            call.stalled_ = true;
            return 1;
        }
        return 0;
    }

    Clock::time_point started_at_;
    const CurlApi& api_;
    CURL* curl_ = nullptr;
    curl_slist* header_list_ = nullptr;
    curl_mime* mime_ = nullptr;
    char error_text_[CURL_ERROR_SIZE];
    const BodySink* sink_ = nullptr;
    std::exception_ptr failure_;
    std::map<std::string, std::string> reply_headers_;
    bool connected_ = false;
    bool stalled_ = false;
    bool too_slow_ = false;
    bool cancel_seen_ = false;
    Clock::time_point last_activity_;
    curl_off_t seen_down_ = -1;
    curl_off_t seen_up_ = -1;
};

}  // namespace

std::unique_ptr<HttpCall> open_curl_call(const std::string& method, const std::string& url,
                                         const HttpOptions& options, const Headers& defaults) {
    return std::make_unique<CurlCall>(method, url, options, defaults);
}

}  // namespace velno::http

namespace velno {

void set_http_library_for_testing(std::vector<std::string> file_names) {
    http::curl_library().use_file_names(std::move(file_names));
}

}  // namespace velno
