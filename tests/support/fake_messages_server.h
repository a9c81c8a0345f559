#pragma once
// Stand-in for the Anthropic Messages API on 127.0.0.1: POST /v1/messages. A client
// is pointed at it with VELNO_ANTHROPIC_BASE_URL=base_url(). See FakeAiServer for
// how it is told to answer.

#include <string>

#include "support/fake_ai_server.h"

namespace velno::testing {

class FakeMessagesServer : public FakeAiServer {
public:
    FakeMessagesServer();  // serves at once
    // Stops serving before this part goes: a reply still being built calls into it.
    ~FakeMessagesServer() override { stop(); }

    // "http://127.0.0.1:<port>", without the /v1 the client adds itself.
    std::string base_url() const override { return server_.base_url(); }

    // A 200 reply whose "content" is exactly these blocks (text and other types).
    void answer_blocks(const nlohmann::json& blocks);

protected:
    std::string user_text(const nlohmann::json& request) const override;
    nlohmann::json reply(Mode mode, const std::string& text, const nlohmann::json& request) const override;
    std::string sent_key(const httplib::Request& request) const override;
    nlohmann::json key_refusal(const std::string& sent) const override;
};

}  // namespace velno::testing
