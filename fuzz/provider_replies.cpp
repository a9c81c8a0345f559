// Reply bodies of the Claude and OpenAI-compatible services, and of their errors:
// a server, a proxy or a captive portal may answer anything.

#include <stdexcept>

#include "ai/api_provider.h"
#include "ai/claude_provider.h"
#include "ai/openai_compat_provider.h"
#include "ai/provider_reply.h"
#include "fuzz_support.h"
#include "support/unicode_text.h"

using namespace velno;

namespace {

const std::string WHERE = "POST https://api.example.invalid/v1/messages";

// A key never contains '*', which is what it is blanked with.
bool usable_as_key(std::string_view key) { return !key.empty() && key.find('*') == std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(fuzz::as_text(data, size));

    try {
        claude_reply_content(WHERE, body);
    } catch (const std::runtime_error&) {
    }
    try {
        openai_first_choice(WHERE, body);
    } catch (const std::runtime_error&) {
    }
    // Whatever a reply held, the answer made of it is typed into a field: no control
    // character but tab and line breaks, no bidi control.
    if (const auto answer = ProviderReply::answered(body, false, "some-model").text) {
        for (const char32_t c : utf32_from_utf8(*answer))
            fuzz::require(c == '\t' || c == '\n' || c == '\r' ||
                              !(c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) ||
                                (c >= 0x2066 && c <= 0x2069)),
                          "an answer has no control characters");
        fuzz::require(valid_utf8(*answer) == *answer, "an answer is valid UTF-8");
    }
    refusal_failure(size >= 2 ? (data[0] << 8 | data[1]) : 404, body, "some-model");

    // An error reply quoting the key it was sent: the key comes from the body's
    // first line, the status from its first bytes.
    const long status = size >= 2 ? (data[0] << 8 | data[1]) : 500;
    const std::string failure = http_status_failure(status, WHERE, body);
    const std::string key = body.substr(0, body.find('\n'));
    const std::string logged = without_secret(failure, key);
    if (usable_as_key(key)) fuzz::require(logged.find(key) == std::string::npos, "the key never reaches a log line");
    for (const unsigned char c : failure)
        fuzz::require(c >= 0x20 && c != 0x7f, "a failure line has no control characters");
    return 0;
}
