#pragma once
// Stand-in for an OpenAI-compatible chat-completions service (OpenAI, Gemini, Grok,
// Ollama, llama-server) on 127.0.0.1: POST <anything>/chat/completions and
// GET <anything>/models. See FakeAiServer for how it is told to answer.

#include <string>

#include "support/fake_ai_server.h"

namespace velno::testing {

class FakeOpenAiServer : public FakeAiServer {
public:
    // Serves at once; `model_id` is what GET .../models lists.
    explicit FakeOpenAiServer(std::string model_id = "fake-model");
    // Stops serving before this part goes: a reply still being built calls into it.
    ~FakeOpenAiServer() override { stop(); }

    // "http://127.0.0.1:<port>/v1"
    std::string base_url() const override { return server_.url("/v1"); }

protected:
    std::string user_text(const nlohmann::json& request) const override;
    nlohmann::json reply(Mode mode, const std::string& text, const nlohmann::json& request) const override;
    std::string sent_key(const httplib::Request& request) const override;
    nlohmann::json key_refusal(const std::string& sent) const override;

private:
    std::string model_id_;
};

}  // namespace velno::testing
