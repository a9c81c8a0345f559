#include "support/fake_ai_server.h"

#include <algorithm>
#include <thread>

namespace velno::testing {

FakeAiServer::~FakeAiServer() { stop(); }

void FakeAiServer::answer_rewrite() {
    std::lock_guard lock(mutex_);
    answer_ = Answer{};
}

void FakeAiServer::answer_text(std::string text) {
    std::lock_guard lock(mutex_);
    answer_ = Answer{Mode::Text, std::move(text)};
}

void FakeAiServer::answer_truncated(std::string text) {
    std::lock_guard lock(mutex_);
    answer_ = Answer{Mode::Truncated, std::move(text)};
}

void FakeAiServer::answer_empty() {
    std::lock_guard lock(mutex_);
    answer_ = Answer{Mode::Empty, {}};
}

void FakeAiServer::answer_null_content() {
    std::lock_guard lock(mutex_);
    answer_ = Answer{Mode::NullContent, {}};
}

void FakeAiServer::answer_error(int status, std::string body, std::string content_type) {
    std::lock_guard lock(mutex_);
    answer_ = Answer{Mode::Error, std::move(body), status, std::move(content_type)};
}

void FakeAiServer::answer_hang_up() {
    std::lock_guard lock(mutex_);
    answer_ = Answer{Mode::HangUp, {}};
}

void FakeAiServer::answer_raw(std::string body, std::string content_type) {
    std::lock_guard lock(mutex_);
    answer_ = Answer{Mode::Raw, std::move(body), 200, std::move(content_type)};
}

void FakeAiServer::answer_oversized(std::size_t size, bool declare_length) {
    std::lock_guard lock(mutex_);
    answer_ = Answer{Mode::Oversized, {}};
    answer_.size = size;
    answer_.declare_length = declare_length;
}

void FakeAiServer::answer_drip(std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    answer_ = Answer{Mode::Drip, {}};
    answer_.interval = interval;
}

void FakeAiServer::answer_cut_off() {
    std::lock_guard lock(mutex_);
    answer_ = Answer{Mode::CutOff, {}};
}

void FakeAiServer::stream_broken_reply(const Answer& answer, httplib::Response& response) {
    if (answer.mode == Mode::Drip) {
        // Blanks are allowed between JSON tokens, so every byte is a valid part of
        // a reply that never ends.
        response.set_chunked_content_provider("application/json", [this, answer](size_t offset, httplib::DataSink& sink) {
            const char* piece = offset == 0 ? "{" : " ";
            sink.write(piece, 1);
            return server_.pause(answer.interval);  // false once the server stops
        });
        return;
    }
    // {"padding":"xxx...x"} of exactly answer.size bytes (at least its frame).
    const std::string head = R"({"padding":")", tail = R"("})";
    const std::size_t total = std::max(answer.size, head.size() + tail.size());
    auto piece_at = [head, tail, total](std::size_t offset, httplib::DataSink& sink) {
        constexpr std::size_t PIECE = 64 * 1024;
        std::string piece;
        if (offset == 0) piece = head;
        const std::size_t filler_end = total - tail.size();
        const std::size_t from = std::max(offset, head.size());
        if (from < filler_end) piece.append(std::min(PIECE, filler_end - from), 'x');
        if (offset + piece.size() == filler_end) piece += tail;
        return sink.write(piece.data(), piece.size());
    };
    if (answer.declare_length) {
        response.set_content_provider(total, "application/json",
                                      [piece_at](size_t offset, size_t, httplib::DataSink& sink) {
                                          return piece_at(offset, sink);
                                      });
    } else {
        response.set_chunked_content_provider("application/json", [piece_at, total](size_t offset, httplib::DataSink& sink) {
            if (offset >= total) {
                sink.done();
                return true;
            }
            return piece_at(offset, sink);
        });
    }
}

void FakeAiServer::set_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}

void FakeAiServer::hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
}

void FakeAiServer::release() {
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
    }
    released_changed_.notify_all();
}

void FakeAiServer::require_key(std::string key) {
    std::lock_guard lock(mutex_);
    required_key_ = std::move(key);
}

std::string FakeAiServer::user_text_of(std::size_t index) const {
    const std::vector<ReceivedRequest> received = requests();
    if (index >= received.size()) return "";
    try {
        return user_text(nlohmann::json::parse(received[index].body));
    } catch (...) {
        return "";
    }
}

bool FakeAiServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (server_.request_count() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void FakeAiServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_changed_.notify_all();
    server_.stop();
}

void FakeAiServer::handle(const httplib::Request& request, httplib::Response& response) {
    Answer answer;
    std::chrono::milliseconds delay{0};
    std::optional<std::string> required_key;
    {
        std::unique_lock lock(mutex_);
        released_changed_.wait(lock, [this] { return !holding_ || stopping_; });
        answer = answer_;
        delay = delay_;
        required_key = required_key_;
    }
    if (delay.count() > 0 && !server_.pause(delay)) return;  // stopping

    if (required_key && sent_key(request) != *required_key) {
        response.status = 401;
        response.set_content(key_refusal(sent_key(request)).dump(), "application/json");
        return;
    }
    if (answer.mode == Mode::HangUp) {
        // A provider that fails to deliver ends the connection early.
        response.set_content_provider(4096, "application/json",
                                      [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
    }
    if (answer.mode == Mode::Oversized || answer.mode == Mode::Drip) {
        stream_broken_reply(answer, response);
        return;
    }
    if (answer.mode == Mode::Error || answer.mode == Mode::Raw) {
        response.status = answer.status;
        response.set_content(answer.text, answer.content_type.c_str());
        return;
    }

    const auto parsed = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    std::string text;
    try {
        if (parsed.is_discarded()) throw std::runtime_error("the body is not JSON");
        text = answer.mode == Mode::Rewrite ? REWRITE_PREFIX + user_text(parsed) : answer.text;
    } catch (const std::exception& e) {
        response.status = 400;
        response.set_content(nlohmann::json{{"error", {{"message", e.what()}}}}.dump(), "application/json");
        return;
    }
    if (answer.mode == Mode::CutOff) {
        // The whole rewrite is announced, half of it sent, then the connection closes.
        const std::string body = reply(Mode::Rewrite, REWRITE_PREFIX + user_text(parsed), parsed).dump();
        response.set_content_provider(body.size(), "application/json",
                                      [body](size_t, size_t, httplib::DataSink& sink) {
                                          sink.write(body.data(), body.size() / 2);
                                          return false;  // drops the connection
                                      });
        return;
    }
    response.set_content(reply(answer.mode, text, parsed).dump(), "application/json");
}

}  // namespace velno::testing
