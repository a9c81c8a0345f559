#include "support/fake_messages_server.h"

#include <stdexcept>

namespace velno::testing {

using nlohmann::json;

FakeMessagesServer::FakeMessagesServer() {
    server_.post("/v1/messages", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    server_.start();
}

void FakeMessagesServer::answer_blocks(const json& blocks) {
    json body = {{"id", "msg_fake"},   {"type", "message"},         {"role", "assistant"},
                 {"model", "fake"},    {"content", blocks},         {"stop_reason", "end_turn"},
                 {"stop_sequence", nullptr}, {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}};
    answer_raw(body.dump());
}

std::string FakeMessagesServer::user_text(const json& request) const {
    const json& messages = request.at("messages");
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->at("role") != "user") continue;
        const json& content = it->at("content");
        if (content.is_string()) return content.get<std::string>();
        std::string text;
        for (const json& block : content)
            if (block.value("type", "") == "text") text += block.at("text").get<std::string>();
        return text;
    }
    throw std::runtime_error("no user message");
}

json FakeMessagesServer::reply(Mode mode, const std::string& text, const json& request) const {
    json content = json::array();
    if (mode == Mode::NullContent) content = nullptr;
    if (mode == Mode::Rewrite || mode == Mode::Text || (mode == Mode::Truncated && !text.empty()))
        content.push_back({{"type", "text"}, {"text", text}});
    return {{"id", "msg_fake"},
            {"type", "message"},
            {"role", "assistant"},
            {"model", request.value("model", "")},
            {"content", content},
            {"stop_reason", mode == Mode::Truncated ? "max_tokens" : "end_turn"},
            {"stop_sequence", nullptr},
            {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}};
}

std::string FakeMessagesServer::sent_key(const httplib::Request& request) const {
    return request.get_header_value("x-api-key");
}

json FakeMessagesServer::key_refusal(const std::string& sent) const {
    return {{"type", "error"},
            {"error", {{"type", "authentication_error"}, {"message", "invalid x-api-key: " + sent}}}};
}

}  // namespace velno::testing
