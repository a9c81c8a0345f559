// HTTP/1.1 over a plain socket to 127.0.0.1: what the program asks of the local
// model and speech servers (and of any other service on this computer) without
// loading libcurl. Requests close the connection after the reply; replies may
// come with a length, in chunks or until the close.

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

#include "support/http_call.h"
#include "support/loopback_socket.h"
#include "support/unicode_text.h"

namespace velno::http {
namespace {

using Kind = HttpError::Kind;
using std::chrono::milliseconds;

// The longest single wait on the socket, so that a cancel request is heard soon.
constexpr milliseconds WAIT_SLICE{200};
constexpr std::size_t RECEIVE_SIZE = 64 * 1024;
constexpr std::size_t MAX_HEAD_SIZE = 64 * 1024;  // a reply's status line and headers
constexpr std::size_t FILE_PIECE = 64 * 1024;

// A plain loopback address taken apart: "127.0.0.1:8080", 8080, "/v1/x?y=1".
struct Address {
    // Host and port as written in the address. Sent as the Host header and reused for redirects
    // that name only a path.
    std::string authority;
    int port = 80;
    std::string target;
};

Address parse_address(const std::string& url) {
    const std::string_view rest = std::string_view(url).substr(std::string_view("http://").size());
    const auto path_at = rest.find_first_of("/?#");
    Address address;
    address.authority = std::string(rest.substr(0, path_at));
    std::string target = path_at == std::string_view::npos ? "" : std::string(rest.substr(path_at));
    target = target.substr(0, target.find('#'));
    // A request line needs a path, so an address without one gets "/", and "?y=1" alone becomes
    // "/?y=1".
    address.target = target.starts_with('/') ? target : "/" + target;
    if (const auto colon = address.authority.find(':'); colon != std::string::npos) {
        const std::string digits = address.authority.substr(colon + 1);
        // Five digits at most keep stoi in range. Port 0 marks text that is no port; run() turns
        // it into an error, as it does a number such as 99999.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            address.port = 0;
        else
            address.port = std::stoi(digits);
    }
    return address;
}

// Where a redirect's Location points, made absolute against the address it came from.
std::string resolve_location(const Address& from, const std::string& location) {
    if (starts_with_ignoring_ascii_case(location, "http://") || starts_with_ignoring_ascii_case(location, "https://"))
        return location;
    if (location.starts_with("//")) return "http:" + location;
    if (location.starts_with('/')) return "http://" + from.authority + location;
    // The query goes first, since it may hold slashes of its own. From "/v1/x?y=a/b" the location
    // "z" then leads to "/v1/z".
    const std::string path = from.target.substr(0, from.target.find('?'));
    return "http://" + from.authority + path.substr(0, path.rfind('/') + 1) + location;
}

// Other 3xx codes, such as 304, are ordinary replies here.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A name or file name in a form part's header, escaped as browsers do.
std::string form_quoted(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

// 24 dashes and 22 random hex digits make 46 characters, within the 70 that multipart allows. The
// 88 random bits make a match inside a part's content practically impossible, so the contents are
// not searched for it.
std::string new_boundary() {
    std::random_device random;
    std::uniform_int_distribution<unsigned> hex_digit(0, 15);
    std::string boundary(24, '-');
    for (int i = 0; i < 22; ++i) boundary += "0123456789abcdef"[hex_digit(random)];
    return boundary;
}

// One request and its reply. set_body() or set_parts() lists the pieces to send, then run()
// connects, sends, reads the head and streams the body to the sink. After a redirect a second call
// does the rest, and status() and content_length() answer from that one.
class LoopbackCall final : public HttpCall {
public:
    LoopbackCall(std::string method, const std::string& url, const HttpOptions& options, const Headers& defaults,
                 int redirects)
        : HttpCall(std::move(method), url, options, defaults), address_(parse_address(url)), redirects_(redirects) {}

    void set_body(const std::string& body) override {
        // Only the address is kept, and the piece is a view of the text. The caller's string must
        // stay alive and unchanged until the call is done, redirects included.
        body_ = &body;
        pieces_ = {Piece{body, {}, body.size()}};
        has_body_ = true;
    }

    // Builds the multipart form as a list of pieces: each part's header text, its value or file,
    // and a line break. File contents are not loaded here. As with set_body(), `parts` is borrowed
    // and must outlive the call.
    void set_parts(const std::vector<MultipartPart>& parts) override {
        parts_ = &parts;
        has_body_ = true;
        const std::string boundary = new_boundary();
        content_type_ = "multipart/form-data; boundary=" + boundary;
        // Cleared together with the pieces, whose views point into these texts.
        form_text_.clear();
        pieces_.clear();
        for (const auto& part : parts) {
            std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                               form_quoted(part.name) + "\"";
            std::string filename = part.filename;
            if (filename.empty() && part.file) filename = utf8_file_name(*part.file);
            if (!filename.empty()) head += "; filename=\"" + form_quoted(filename) + "\"";
            head += "\r\n";
            // A part's own content type wins. Without one, a part with a file name is sent as
            // plain bytes, and a simple field gets no type line.
            if (!part.content_type.empty())
                head += "Content-Type: " + part.content_type + "\r\n";
            else if (!filename.empty())
                head += "Content-Type: application/octet-stream\r\n";
            head += "\r\n";
            add_text(std::move(head));
            if (part.file) {
                std::error_code ec;
                const auto size = std::filesystem::file_size(*part.file, ec);
                // Opening the file once here makes an unreadable one fail before any connection is
                // made.
                if (ec || !std::ifstream(*part.file, std::ios::binary))
                    throw error(Kind::Other,
                                "Cannot read the file " + utf8_file_name(*part.file) + " to upload to " + where_);
                // The size measured now goes into Content-Length, and send_file() holds the file
                // to it.
                pieces_.push_back(Piece{{}, *part.file, size});
            } else {
                pieces_.push_back(Piece{part.value, {}, part.value.size()});
            }
            add_text("\r\n");
        }
        add_text("--" + boundary + "--\r\n");
    }

    long status() const override { return forwarded_ ? forwarded_->status() : status_; }

    std::optional<std::uint64_t> content_length() const override {
        return forwarded_ ? forwarded_->content_length() : content_length_;
    }

private:
    // Part of the request body: text, or the content of a file.
    struct Piece {
        // A view, not a copy: it points into the caller's body, a part's value or form_text_.
        std::string_view text;
        std::optional<std::filesystem::path> file;
        std::uint64_t size = 0;
    };

    // The view is taken from the stored string, not from the argument. Appending to a deque leaves
    // its elements in place, whereas a growing vector would move them, and short strings keep
    // their characters inside the object.
    void add_text(std::string text) {
        form_text_.push_back(std::move(text));
        pieces_.push_back(Piece{form_text_.back(), {}, form_text_.back().size()});
    }

    HttpResponse run(const BodySink& sink) override {
        // Set before connecting, so the total time-out covers the connection as well.
        started_at_ = last_activity_ = Clock::now();
        if (address_.port <= 0 || address_.port > 65535)
            throw error(Kind::Other, where_ + " failed: the address has no valid port");
        try {
            socket_ = LoopbackSocket::connect(address_.port, options_.connect_timeout);
        } catch (const std::runtime_error& e) {
            throw error(Kind::Connect, "Cannot connect to " + where_ + ": " + e.what());
        }
        last_activity_ = Clock::now();
        start_rate_watch(last_activity_);
        send_request();
        read_head();
        // A redirect status without a Location has nowhere to lead and is delivered as a normal
        // reply.
        if (follows_redirects() && is_redirect(status_) && reply_headers_.count("location"))
            return follow_redirect(sink);
        read_body(sink);
        socket_.close();
        // The body field stays empty because the bytes have already gone to the sink.
        return HttpResponse{status_, {}, reply_headers_};
    }

    // ---- waiting, with the time-outs and the cancel request -----------------------

    // How long the next wait on the socket may last; throws once a limit has passed
    // or the caller gave up.
    milliseconds next_wait() {
        // Asked before each wait, so a cancel request is noticed within about one slice even on a
        // silent connection.
        if (options_.cancelled && options_.cancelled()) throw error(Kind::Cancelled, where_ + " was cancelled");
        const auto now = Clock::now();
        // Time left before the silence limit; last_activity_ moves forward whenever bytes go
        // either way. With a limit of 30 s and the last byte 29.95 s ago, 50 ms remain and the
        // next wait is 50 ms rather than a full slice.
        const auto quiet_left = options_.read_timeout - (now - last_activity_);
        if (quiet_left <= Clock::duration::zero())
            throw error(Kind::Timeout,
                        fmt::format("{} timed out: no data for {} ms", where_, options_.read_timeout.count()));
        if (!keeps_up(moved_, now)) throw too_slow();
        auto wait = std::min<Clock::duration>(WAIT_SLICE, quiet_left);
        // A total time-out of zero means no overall limit.
        if (options_.total_timeout.count() > 0) {
            const auto total_left = options_.total_timeout - (now - started_at_);
            if (total_left <= Clock::duration::zero())
                throw error(Kind::Timeout, fmt::format("{} timed out: not done after {} ms", where_,
                                                       options_.total_timeout.count()));
            wait = std::min(wait, total_left);
        }
        // Rounded up, so 0.3 ms left becomes a wait of 1 ms; cut down to 0, the loops would spin
        // without waiting.
        return std::max(milliseconds(1), std::chrono::ceil<milliseconds>(wait));
    }

    HttpError broken(const std::string& what) const { return error(Kind::Other, where_ + " failed: " + what); }

    // ---- the request ----------------------------------------------------------------

    void send_request() {
        std::string head = method_ + " " + address_.target + " HTTP/1.1\r\nHost: " + address_.authority + "\r\n";
        // The caller's own User-Agent, Accept and Content-Type take precedence; these lines only
        // fill in what is absent.
        if (!has_header(headers(), "User-Agent")) head += std::string("User-Agent: ") + USER_AGENT + "\r\n";
        if (!has_header(headers(), "Accept")) head += "Accept: */*\r\n";
        for (const auto& [name, value] : headers()) head += value.empty() ? name + ":\r\n" : name + ": " + value + "\r\n";
        if (!content_type_.empty() && !has_header(headers(), "Content-Type"))
            head += "Content-Type: " + content_type_ + "\r\n";
        // Goes by whether a body was set, not by its size: an empty body still announces
        // "Content-Length: 0".
        if (has_body_) {
            std::uint64_t length = 0;
            // The length must be known before the first body byte leaves, hence the size stored in
            // each piece.
            for (const auto& piece : pieces_) length += piece.size;
            head += "Content-Length: " + std::to_string(length) + "\r\n";
        }
        // Asks the server to close after replying. read_body() relies on that when a reply has
        // neither a length nor chunks.
        head += "Connection: close\r\n\r\n";
        send_all(head);
        if (!has_body_) return;
        for (const auto& piece : pieces_) {
            if (piece.file)
                send_file(*piece.file, piece.size);
            else
                send_all(piece.text);
        }
    }

    // The socket may accept only part of the data, so this repeats with the remainder until
    // nothing is left.
    void send_all(std::string_view data) {
        while (!data.empty()) {
            std::size_t sent;
            try {
                sent = socket_.send_some(data, next_wait());
            } catch (const std::runtime_error& e) {
                throw broken(e.what());
            }
            // Nothing went out in this slice; going round again lets next_wait() check the limits
            // and the cancel request.
            if (sent == 0) continue;
            data.remove_prefix(sent);
            moved_ += sent;
            last_activity_ = Clock::now();
        }
    }

    // Sends `size` bytes, the number already announced in Content-Length. If the file has become
    // shorter the call fails, since the server would go on waiting for the rest.
    void send_file(const std::filesystem::path& file, std::uint64_t size) {
        std::ifstream in(file, std::ios::binary);
        std::string piece(FILE_PIECE, '\0');
        std::uint64_t sent = 0;
        while (in && sent < size) {
            // Never reads past the announced size: 150000 bytes go out as 65536, 65536 and 18928.
            in.read(piece.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(FILE_PIECE, size - sent)));
            const auto got = static_cast<std::size_t>(in.gcount());
            if (got == 0) break;
            send_all(std::string_view(piece.data(), got));
            sent += got;
        }
        if (sent != size) throw broken("the file " + utf8_file_name(file) + " changed while it was sent");
    }

    // ---- the reply ------------------------------------------------------------------

    // Reads more of the reply into the buffer; false when the server closed.
    bool fill() {
        for (;;) {
            const milliseconds wait = next_wait();
            std::string data;
            try {
                // No data within this slice is not an error; next_wait() decides when the silence
                // has lasted too long.
                if (!socket_.readable_within(wait)) continue;
                data = socket_.receive(RECEIVE_SIZE, milliseconds(0));
            } catch (const std::runtime_error& e) {
                throw broken(e.what());
            }
            if (data.empty()) return false;
            moved_ += data.size();
            last_activity_ = Clock::now();
            // Drops what has been consumed, so that a long reply does not pile up in memory. This
            // shifts the buffer, so a pointer into it must not be kept across a fill().
            if (read_at_ > 0) {
                buffer_.erase(0, read_at_);
                read_at_ = 0;
            }
            buffer_ += data;
            return true;
        }
    }

    // Bytes received but not yet consumed.
    std::size_t buffered() const { return buffer_.size() - read_at_; }

    HttpError cut_short() const { return broken("the connection closed before the reply was complete"); }

    // One line of the reply's head or of its chunk framing, without its line end.
    std::string read_line() {
        for (;;) {
            const auto end = buffer_.find('\n', read_at_);
            if (end != std::string::npos) {
                std::string line = buffer_.substr(read_at_, end - read_at_);
                read_at_ = end + 1;
                // Takes lines ended by CR LF as well as by LF alone.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            // Bounds a line whose end never comes, which would otherwise grow the buffer for as
            // long as the server sends.
            if (buffered() > MAX_HEAD_SIZE) throw broken("the reply's head is too long");
            if (!fill()) throw cut_short();
        }
    }

    void read_head() {
        for (;;) {
            const std::string status_line = read_line();
            int status = 0;
            // "HTTP/1.1 200 OK" gives 200. The skipped minor version does not count as a
            // conversion, so success is 1.
            if (!status_line.starts_with("HTTP/1.") || std::sscanf(status_line.c_str(), "HTTP/1.%*d %3d", &status) != 1 ||
                status < 100 || status > 999)
                throw broken("the reply is not HTTP");
            // Headers of an interim answer must not mix with those of the final one.
            reply_headers_.clear();
            std::size_t head_size = status_line.size();
            for (std::string line = read_line(); !line.empty(); line = read_line()) {
                // Adds up all lines, so many short headers meet the same limit as one long line.
                head_size += line.size();
                if (head_size > MAX_HEAD_SIZE) throw broken("the reply's head is too long");
                add_reply_header(reply_headers_, line);
            }
            // An interim answer ("100 Continue") comes before the real one.
            if (status >= 200) {
                status_ = status;
                break;
            }
        }
        if (const auto length = reply_headers_.find("content-length"); length != reply_headers_.end()) {
            const std::string& digits = length->second;
            // 19 digits always fit: the largest such number is below 2^64, about 1.8e19, so stoull
            // cannot overflow. Signs and spaces are refused too.
            if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos)
                throw broken("the reply's length is not a number");
            content_length_ = std::stoull(digits);
        }
    }

    void read_body(const BodySink& sink) {
        // These replies have no body, even when they carry a Content-Length. Reading on would wait
        // for bytes that never come.
        if (method_ == "HEAD" || status_ == 204 || status_ == 304) return;
        const auto coding = reply_headers_.find("transfer-encoding");
        // Checked before the length, because chunked framing overrides a Content-Length in
        // HTTP/1.1.
        if (coding != reply_headers_.end() && ascii_lower(coding->second).find("chunked") != std::string::npos) {
            read_chunks(sink);
        } else if (content_length_) {
            pass_on(*content_length_, sink);
            // Nothing may follow a reply to a request that closes the connection:
            // more is a server sending past the length it announced.
            if (buffered() > 0) throw broken("the reply is longer than its announced length");
        } else {
            // With neither chunks nor a length, the server's close marks the end of the body, so
            // here a close is not an error.
            for (;;) {
                if (buffered() > 0) {
                    sink(buffer_.data() + read_at_, buffered());
                    read_at_ = buffer_.size();
                } else if (!fill()) {
                    break;
                }
            }
        }
    }

    // Hands the next `size` bytes of the reply to `sink`.
    void pass_on(std::uint64_t size, const BodySink& sink) {
        while (size > 0) {
            // Waits only when the buffer is empty. With 100 bytes due and 30 buffered, the 30 go
            // to the sink first and then more is read. A close before the last byte fails the
            // call.
            if (buffered() == 0 && !fill()) throw cut_short();
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffered()));
            sink(buffer_.data() + read_at_, take);
            read_at_ += take;
            size -= take;
        }
    }

    // Each chunk is a line with its size in hex, that many bytes and an empty line; a chunk of
    // size 0 ends the body.
    void read_chunks(const BodySink& sink) {
        for (;;) {
            const std::string size_line = read_line();
            std::uint64_t size = 0;
            std::size_t digits = 0;
            for (const char c : size_line) {
                const int value = c >= '0' && c <= '9' ? c - '0'
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
                // Stops at the first character that is no hex digit, which skips chunk extensions:
                // "1a;x=y" is 1 * 16 + 10 = 26 bytes.
                if (value < 0) break;
                // 15 hex digits are 60 bits, so the multiplication below cannot overflow 64.
                if (++digits > 15) throw broken("a chunk of the reply is too large");
                size = size * 16 + static_cast<std::uint64_t>(value);
            }
            if (digits == 0) throw broken("the reply's chunks are malformed");
            if (size == 0) break;
            pass_on(size, sink);
            // pass_on() took exactly the chunk's bytes, so only the line break after them remains,
            // which reads as an empty line. Anything else means the size was wrong.
            if (!read_line().empty()) throw broken("the reply's chunks are malformed");
        }
        // Trailing headers, up to the empty line that ends the reply.
        while (!read_line().empty()) {
        }
    }

    // ---- redirects ------------------------------------------------------------------

    HttpResponse follow_redirect(const BodySink& sink) {
        // The redirect's own body is left unread; the new call opens its own connection.
        socket_.close();
        // The count travels from call to call, one higher each time, so a loop of redirects comes
        // to an end.
        if (redirects_ >= MAX_REDIRECTS) throw broken(fmt::format("more than {} redirects", MAX_REDIRECTS));
        const std::string next_url = resolve_location(address_, reply_headers_.at("location"));
        // As browsers and libcurl do: 303, and a POST answered with 301 or 302,
        // continue with a GET without the body.
        const bool as_get = (status_ == 303 && method_ != "HEAD") ||
                            ((status_ == 301 || status_ == 302) && method_ == "POST");
        HttpOptions next_options = options_;
        if (next_options.total_timeout.count() > 0) {
            const auto spent = std::chrono::duration_cast<milliseconds>(Clock::now() - started_at_);
            // The next call gets only what is left: 5000 ms with 1200 spent leaves 3800. At least
            // 1 ms remains, because 0 would lift the limit.
            next_options.total_timeout = std::max(milliseconds(1), next_options.total_timeout - spent);
        }
        // Kept as a member, since status() and content_length() read from it after the call is
        // done.
        forwarded_ = open_call(as_get ? "GET" : method_, next_url, next_options, defaults_, redirects_ + 1);
        // The body is set anew from the caller's own objects, which is why their addresses were
        // kept.
        if (!as_get && parts_) forwarded_->set_parts(*parts_);
        if (!as_get && body_) forwarded_->set_body(*body_);
        return forwarded_->perform(sink);
    }

    const Address address_;
    const int redirects_;
    LoopbackSocket socket_;
    Clock::time_point started_at_;
    // Last time bytes were sent or received; the silence limit counts from here.
    Clock::time_point last_activity_;
    std::uint64_t moved_ = 0;  // bytes sent and received, for the minimum rate

    const std::string* body_ = nullptr;
    const std::vector<MultipartPart>* parts_ = nullptr;
    bool has_body_ = false;
    std::string content_type_;
    std::deque<std::string> form_text_;  // a deque: the pieces point into its texts
    std::vector<Piece> pieces_;

    std::string buffer_;
    // Start of the unconsumed part of buffer_; fill() moves it back to 0.
    std::size_t read_at_ = 0;
    // Stays 0 until a final reply's status line and headers have been read.
    long status_ = 0;
    std::optional<std::uint64_t> content_length_;
    std::map<std::string, std::string> reply_headers_;
    std::unique_ptr<HttpCall> forwarded_;  // the call a redirect handed the request to
};

}  // namespace

std::unique_ptr<HttpCall> open_loopback_call(const std::string& method, const std::string& url,
                                             const HttpOptions& options, const Headers& defaults, int redirects) {
    return std::make_unique<LoopbackCall>(method, url, options, defaults, redirects);
}

}  // namespace velno::http
