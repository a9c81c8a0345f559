#include "support/fake_openai_server.h"

#include <stdexcept>

namespace velno::testing {

using nlohmann::json;

FakeOpenAiServer::FakeOpenAiServer(std::string model_id) : model_id_(std::move(model_id)) {
    server_.post(R"(.*/chat/completions)",
                 [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    server_.get(R"(.*/models)", [this](const httplib::Request&, httplib::Response& res) {
        const json list = {{"object", "list"}, {"data", json::array({{{"id", model_id_}, {"object", "model"}}})}};
        res.set_content(list.dump(), "application/json");
    });
    server_.start();
}

std::string FakeOpenAiServer::user_text(const json& request) const {
    const json& messages = request.at("messages");
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->at("role") == "user") return it->at("content").get<std::string>();
    throw std::runtime_error("no user message");
}

json FakeOpenAiServer::reply(Mode mode, const std::string& text, const json& request) const {
    json message = {{"role", "assistant"}, {"content", text}};
    if (mode == Mode::NullContent) message["content"] = nullptr;
    // As the reasoning models do when their thinking took the whole cap.
    if (mode == Mode::Truncated && text.empty()) message.erase("content");
    json choices = json::array();
    if (mode != Mode::Empty)
        choices.push_back(
            {{"index", 0}, {"message", message}, {"finish_reason", mode == Mode::Truncated ? "length" : "stop"}});
    return {{"id", "chatcmpl-fake"},
            {"object", "chat.completion"},
            {"created", 0},
            {"model", request.value("model", model_id_)},
            {"choices", choices}};
}

std::string FakeOpenAiServer::sent_key(const httplib::Request& request) const {
    const std::string value = request.get_header_value("Authorization");
    const std::string bearer = "Bearer ";
    return value.rfind(bearer, 0) == 0 ? value.substr(bearer.size()) : value;
}

json FakeOpenAiServer::key_refusal(const std::string& sent) const {
    return {{"error",
             {{"message", "Incorrect API key provided: " + sent + "."},
              {"type", "invalid_request_error"},
              {"param", nullptr},
              {"code", "invalid_api_key"}}}};
}

}  // namespace velno::testing
