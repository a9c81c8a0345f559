// Which addresses the program's own HTTP/1.1 client takes instead of libcurl: only a
// plain request to this computer, however its scheme and host are written.

#include <gtest/gtest.h>

#include "support/http_call.h"

namespace velno::http {
namespace {

TEST(LoopbackUrl, OnlyPlainHttpTo127001OrLocalhostGoesThroughTheOwnClient) {
    const struct {
        const char* url;
        bool own;
    } cases[] = {
        {"http://127.0.0.1:8091/v1/models", true},
        {"http://localhost:11434", true},
        {"HTTP://LocalHost/api?x=1", true},
        {"http://127.0.0.1#top", true},
        {"https://127.0.0.1:8091/v1", false},      // TLS is libcurl's
        {"http://127.0.0.2/", false},              // only the two names the servers use
        {"http://127.0.0.1.example.invalid/", false},
        {"http://localhost.example.invalid/", false},
        {"http://user:pw@127.0.0.1/", false},      // credentials are libcurl's to send
        {"http://example.invalid/?next=http://127.0.0.1", false},
        {"http://[::1]:8091/", false},
        {"http:/127.0.0.1/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_plain_loopback_url(c.url), c.own) << c.url;
}

}  // namespace
}  // namespace velno::http
