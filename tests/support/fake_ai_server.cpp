#include "support/fake_ai_server.h"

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
    response.set_content(reply(answer.mode, text, parsed).dump(), "application/json");
}

}  // namespace velno::testing
