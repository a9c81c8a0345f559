// HttpClient against real HTTP servers on 127.0.0.1.

#include "support/http_client.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <fstream>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/hostile_host.h"
#include "support/log_capture.h"
#include "support/loopback_socket.h"
#include "support/hostile_json.h"
#include "support/loopback_server.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using testing::LogCapture;
using testing::LoopbackServer;
using testing::ScopedEnv;
using testing::TempHome;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* FAKE_KEY = "sk-test-9f8e7d6c5b4a39281706";

HttpOptions quick_options() {
    HttpOptions options;
    options.connect_timeout = 5s;
    options.read_timeout = 5s;
    return options;
}

// Deterministic bytes of every value, so a shifted or repeated piece shows.
std::string pattern_bytes(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return out;
}

HttpError::Kind kind_of(const std::function<void()>& call, std::string* message = nullptr, long* status = nullptr,
                        std::string* body = nullptr) {
    try {
        call();
    } catch (const HttpError& e) {
        if (message) *message = e.what();
        if (status) *status = e.status();
        if (body) *body = e.body();
        return e.kind();
    }
    ADD_FAILURE() << "no HttpError was thrown";
    return HttpError::Kind::Other;
}

// Names of the files in a folder.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Plain http:// to this computer goes over the program's own socket; the same
// cases run once more through libcurl, which every other address uses.
enum class Transport { Own, Libcurl };

void PrintTo(Transport transport, std::ostream* out) { *out << (transport == Transport::Own ? "own" : "libcurl"); }

class HttpServerFixture : public ::testing::Test {
protected:
    // Two routes that stop sending: one never answers, one stops after ten bytes of
    // its body. Both go on once the server stops.
    void serve_stalls() {
        server.get("/silent", [&](const httplib::Request&, httplib::Response& res) {
            server.pause(30s);
            res.set_content("{}", "application/json");
        });
        server.get("/stops-mid-body", [&](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
                sink.write("first part", 10);
                server.pause(30s);
                sink.done();
                return true;
            });
        });
        server.start();
    }

    TempHome home;
    LoopbackServer server;
    HttpClient client;
};

class HttpClientTest : public HttpServerFixture, public ::testing::WithParamInterface<Transport> {
protected:
    HttpClientTest() { set_loopback_http_for_testing(GetParam() == Transport::Own); }
    ~HttpClientTest() override { set_loopback_http_for_testing(true); }
};

INSTANTIATE_TEST_SUITE_P(Transports, HttpClientTest, ::testing::Values(Transport::Own, Transport::Libcurl),
                         [](const auto& info) { return info.param == Transport::Own ? "Own" : "Libcurl"; });

TEST_P(HttpClientTest, JsonGetAndPostRoundTripWithTheCallersHeaders) {
    server.get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"data":[{"id":"tiny"}]})", "application/json");
    });
    server.post("/v1/echo", [](const httplib::Request& req, httplib::Response& res) {
        auto sent = nlohmann::json::parse(req.body);
        res.set_content(nlohmann::json{{"received", sent}}.dump(), "application/json");
    });
    server.start();

    HttpOptions options = quick_options();
    options.headers = {{"Authorization", "Bearer token-123"}, {"X-Velno-Test", "yes"}};
    const auto models = client.get_json(server.url("/v1/models"), options);
    EXPECT_EQ(models["data"][0]["id"], "tiny");

    const nlohmann::json sent = {{"text", "Grüße — ✓"}, {"n", 3}};
    const auto reply = client.post_json(server.url("/v1/echo"), sent, options);
    EXPECT_EQ(reply["received"], sent);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[1].method, "POST");
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Authorization"), "Bearer token-123");
        EXPECT_EQ(request.header("X-Velno-Test"), "yes");
        EXPECT_EQ(request.header("Accept"), "application/json");
    }
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(requests[1].body), sent);
}

TEST_P(HttpClientTest, PlainRequestsReturnAnyStatusWithBodyAndHeaders) {
    server.put("/thing", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 418;
        res.set_header("X-Reply", "teapot");
        res.set_content("put:" + req.body, "text/plain");
    });
    server.start();

    const auto response = client.request("PUT", server.url("/thing"), "data", quick_options());
    EXPECT_EQ(response.status, 418);
    EXPECT_EQ(response.body, "put:data");
    EXPECT_EQ(response.headers.at("x-reply"), "teapot");
    EXPECT_EQ(response.headers.at("content-type"), "text/plain");
}

TEST_P(HttpClientTest, AStatusOutsideTwoHundredsIsAStatusErrorWithTheBody) {
    struct Case {
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {{400, R"({"error":"bad request"})"}, {401, "unauthorised"}, {404, ""},
                                     {500, "<html>oops</html>"}, {503, R"({"error":"overloaded"})"}};
    server.get(R"(/status/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        const int status = std::stoi(req.matches[1]);
        for (const auto& c : cases)
            if (c.status == status) res.set_content(c.body, "text/plain");
        res.status = status;
    });
    server.post(R"(/status/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        res.set_content("post failed", "text/plain");
    });
    server.start();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string url = server.url("/status/" + std::to_string(c.status));
        std::string message, body;
        long status = 0;
        EXPECT_EQ(kind_of([&] { client.get_json(url, quick_options()); }, &message, &status, &body),
                  HttpError::Kind::Status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(body, c.body);
        EXPECT_NE(message.find(std::to_string(c.status)), std::string::npos) << message;

        EXPECT_EQ(kind_of([&] { client.post_json(url, {{"a", 1}}, quick_options()); }, &message, &status, &body),
                  HttpError::Kind::Status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(body, "post failed");
    }
}

TEST_P(HttpClientTest, AnAnswerThatIsNotJsonIsABodyError) {
    std::vector<std::string> bodies = {"", "<html>maintenance</html>", "{\"cut\": ", "plain words"};
    // A release listing, a model list or a model host's answer nested past any real
    // one is no answer either.
    for (const auto& doc : testing::deeply_nested_documents("assets")) bodies.push_back(doc.text);
    server.get(R"(/body/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_content(bodies.at(std::stoul(req.matches[1])), "application/json");
    });
    server.start();

    for (std::size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(bodies[i].substr(0, 40));
        EXPECT_EQ(kind_of([&] { client.get_json(server.url("/body/" + std::to_string(i)), quick_options()); }),
                  HttpError::Kind::Body);
    }
}

TEST_P(HttpClientTest, AReplyKeptInMemoryEndsAsABodyErrorOncePastItsLimitButADownloadDoesNot) {
    // /sized/<bytes>/<status>/<announced or chunked>
    server.get(R"(/sized/(\d+)/(\d+)/(\w+))", [&](const httplib::Request& req, httplib::Response& res) {
        const std::size_t size = std::stoul(req.matches[1]);
        res.status = std::stoi(req.matches[2]);
        auto piece = [size](std::size_t offset, httplib::DataSink& sink) {
            const std::string bytes(std::min<std::size_t>(64 * 1024, size - offset), 'x');
            return sink.write(bytes.data(), bytes.size());
        };
        if (req.matches[3] == "announced") {
            res.set_content_provider(size, "application/octet-stream",
                                     [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         return piece(offset, sink);
                                     });
        } else {
            res.set_chunked_content_provider("application/octet-stream",
                                             [piece, size](std::size_t offset, httplib::DataSink& sink) {
                                                 if (offset >= size) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 return piece(offset, sink);
                                             });
        }
    });
    server.start();

    constexpr std::size_t LIMIT = 100 * 1024;
    HttpOptions options = quick_options();
    options.max_reply_size = LIMIT;
    struct Case {
        std::size_t size;
        int status;
        const char* framing;
        bool fits;
    };
    const Case cases[] = {
        {LIMIT - 1, 200, "announced", true},
        {LIMIT, 200, "chunked", true},
        {LIMIT, 200, "announced", true},
        {LIMIT + 1, 200, "chunked", false},
        {LIMIT + 1, 200, "announced", false},
        {3 * LIMIT, 500, "chunked", false},           // an error page is no exception
        {std::size_t{50} << 20, 200, "announced", false},  // 50 MiB: refused on its announced size
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, " + c.framing + ", status " + std::to_string(c.status));
        const std::string url =
            server.url("/sized/" + std::to_string(c.size) + "/" + std::to_string(c.status) + "/" + c.framing);
        if (c.fits) {
            const HttpResponse response = client.get(url, options);
            EXPECT_EQ(response.body.size(), c.size);
            continue;
        }
        std::string message;
        EXPECT_EQ(kind_of([&] { client.get(url, options); }, &message), HttpError::Kind::Body);
        EXPECT_NE(message.find("larger than the limit of " + std::to_string(LIMIT) + " bytes"), std::string::npos)
            << message;
        EXPECT_NE(message.find("GET " + url), std::string::npos) << message;
    }

    // A download goes to a file, not to memory: the limit does not apply.
    const fs::path target = home.path() / "big.bin";
    client.download(server.url("/sized/" + std::to_string(3 * LIMIT) + "/200/chunked"), target, {}, options);
    EXPECT_EQ(fs::file_size(target), 3 * LIMIT);
}

// Hosts that never stop, announce more than may come, or send other than they
// announced: the download is cut off where its limits say, fails, and leaves no
// file, having read little past the point where it could tell.
TEST_P(HttpClientTest, ADownloadIsCutOffAtItsLimitAndAtItsAnnouncedLength) {
    constexpr std::uint64_t LIMIT = 1 << 20;
    struct Case {
        const char* what;
        testing::HostileReply reply;
        HttpError::Kind kind;
        std::string message;  // part of the failure's text
    };
    const std::vector<Case> cases = {
        {"an endless body without a length", {.piece = 64 * 1024}, HttpError::Kind::Body,
         "is larger than the limit of 1048576 bytes"},
        {"an endless body in chunks", {.fields = "Transfer-Encoding: chunked\r\n", .piece = 64 * 1024, .chunked = true},
         HttpError::Kind::Body, "is larger than the limit of 1048576 bytes"},
        {"a length past the limit", {.fields = "Content-Length: 5368709120\r\n", .piece = 64 * 1024},
         HttpError::Kind::Body, "announces 5368709120 bytes, more than the limit of 1048576 bytes"},
        {"chunks past the length it announced",
         {.fields = "Content-Length: 1000\r\nTransfer-Encoding: chunked\r\n", .piece = 64 * 1024, .chunked = true},
         HttpError::Kind::Body, "is longer than the 1000 bytes it announced"},
        {"an endless error page", {.piece = 64 * 1024, .status = "500 Internal Server Error"}, HttpError::Kind::Status,
         "HTTP 500"},
        {"a body cut off before its length", {.fields = "Content-Length: 1000000\r\n", .body = std::string(300000, 'x')},
         HttpError::Kind::Other, ""},
    };
    const fs::path folder = home.path() / "models";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::HostileHost host(c.reply);
        HttpOptions options = quick_options();
        options.max_download_size = LIMIT;
        std::string message;
        EXPECT_EQ(kind_of([&] { client.download(host.url("/ggml-base.bin"), folder / "ggml-base.bin", {}, options); },
                          &message),
                  c.kind);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_TRUE(listing(folder).empty()) << ::testing::PrintToString(listing(folder));
        EXPECT_LT(host.body_bytes_sent(), LIMIT + (16u << 20)) << "read no further than the socket buffers hold";
    }
}

// Plain framing by length: what follows the announced length is never written. The
// own client tells, since it reads to the connection's end; libcurl stops at the
// length and hands on what it announced.
TEST_P(HttpClientTest, NothingPastTheAnnouncedLengthIsWritten) {
    testing::HostileHost host({.fields = "Content-Length: 1000\r\n", .body = std::string(1000, 'a') + std::string(4000, 'b')});
    const fs::path target = home.path() / "models" / "ggml-base.bin";
    if (GetParam() == Transport::Own) {
        std::string message;
        EXPECT_EQ(kind_of([&] { client.download(host.url("/ggml-base.bin"), target, {}, quick_options()); }, &message),
                  HttpError::Kind::Other);
        EXPECT_NE(message.find("longer than its announced length"), std::string::npos) << message;
        EXPECT_TRUE(listing(target.parent_path()).empty());
    } else {
        client.download(host.url("/ggml-base.bin"), target, {}, quick_options());
        EXPECT_EQ(testing::read_file(target), std::string(1000, 'a'));
    }
}

// A byte every few hundred milliseconds resets every wait for data; the minimum
// rate still ends it once a whole period went by below it.
TEST_P(HttpClientTest, ADownloadBelowTheMinimumRateForAWholePeriodFails) {
    testing::HostileHost host({.fields = "Content-Length: 1048576\r\n", .piece = 1, .pause = 300ms});
    HttpOptions options = quick_options();
    options.minimum_rate = {1024, 2s};
    const fs::path target = home.path() / "models" / "ggml-base.bin";
    const auto start = std::chrono::steady_clock::now();
    std::string message;
    EXPECT_EQ(kind_of([&] { client.download(host.url("/ggml-base.bin"), target, {}, options); }, &message),
              HttpError::Kind::Timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "not for as long as the drip goes on";
    EXPECT_NE(message.find("GET " + host.url("/ggml-base.bin") +
                           " is too slow: fewer than 1024 bytes a second arrived for 2 s"),
              std::string::npos)
        << message;
    EXPECT_GT(host.body_bytes_sent(), 0u) << "the drip did get going";
    EXPECT_TRUE(listing(target.parent_path()).empty());
}

TEST_P(HttpClientTest, ARefusedPortIsAConnectError) {
    server.start();
    const std::string url = server.url("/v1/models");
    server.stop();  // the port is now closed

    std::string message;
    EXPECT_EQ(kind_of([&] { client.get_json(url, quick_options()); }, &message), HttpError::Kind::Connect);
    EXPECT_NE(message.find("127.0.0.1"), std::string::npos) << message;
}

TEST_P(HttpClientTest, AServerSilentLongerThanTheReadTimeoutIsATimeout) {
    serve_stalls();

    HttpOptions options = quick_options();
    options.read_timeout = 500ms;
    EXPECT_EQ(kind_of([&] { client.get_json(server.url("/silent"), options); }), HttpError::Kind::Timeout);
    const fs::path target = home.path() / "dl" / "file.bin";
    EXPECT_EQ(kind_of([&] { client.download(server.url("/stops-mid-body"), target, {}, options); }),
              HttpError::Kind::Timeout);
    EXPECT_TRUE(listing(target.parent_path()).empty());
}

// A caller that gives up (the program quits during a slow download) is heard within
// about a second, wherever the request waits: for the answer or for the next piece
// of a download.
TEST_P(HttpClientTest, ACancelledRequestEndsAtOnceWhereverItWaits) {
    serve_stalls();

    const fs::path target = home.path() / "dl" / "file.bin";
    struct Case {
        const char* name;
        std::function<void(const HttpOptions&)> call;
    };
    const std::vector<Case> cases{
        {"waiting for the answer", [&](const HttpOptions& o) { client.get_json(server.url("/silent"), o); }},
        {"waiting for the next piece", [&](const HttpOptions& o) { client.download(server.url("/stops-mid-body"), target, {}, o); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> give_up{false};
        HttpOptions options;
        options.connect_timeout = 60s;
        options.read_timeout = 60s;
        options.cancelled = [&] { return give_up.load(); };
        std::thread caller([&] {
            std::this_thread::sleep_for(300ms);
            give_up = true;
        });
        const auto start = std::chrono::steady_clock::now();
        std::string message;
        EXPECT_EQ(kind_of([&] { c.call(options); }, &message), HttpError::Kind::Cancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "not the 60 s time-out";
        EXPECT_NE(message.find("was cancelled"), std::string::npos) << message;
        caller.join();
    }
    EXPECT_TRUE(listing(target.parent_path()).empty()) << "a cancelled download leaves nothing";
}

TEST_P(HttpClientTest, TheTotalLimitEndsARequestThatKeepsTrickling) {
    server.get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            sink.write(".", 1);
            return server.pause(100ms);  // false once the server stops
        });
    });
    server.start();

    HttpOptions options = quick_options();
    options.read_timeout = 5s;
    options.total_timeout = 800ms;
    EXPECT_EQ(kind_of([&] { client.get(server.url("/trickle"), options); }), HttpError::Kind::Timeout);
}

TEST_P(HttpClientTest, RedirectsAreFollowed) {
    server.get("/old", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/moved", 301); });
    server.get("/moved", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new", 302); });
    server.get("/new", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"where":"new"})", "application/json");
    });
    server.get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
    server.start();

    EXPECT_EQ(client.get_json(server.url("/old"), quick_options())["where"], "new");
    const fs::path target = home.path() / "moved.json";
    client.download(server.url("/old"), target, {}, quick_options());
    EXPECT_EQ(testing::read_file(target), R"({"where":"new"})");
    // A redirect loop ends with an error rather than running forever.
    EXPECT_EQ(kind_of([&] { client.get(server.url("/loop"), quick_options()); }), HttpError::Kind::Other);

    // A request with a key header stops at the redirect instead of carrying the key on.
    HttpOptions keyed = quick_options();
    keyed.headers = {{"x-api-key", "sk-must-stay-home"}};
    EXPECT_EQ(client.get(server.url("/old"), keyed).status, 301);
    EXPECT_EQ(kind_of([&] { client.get_json(server.url("/old"), keyed); }), HttpError::Kind::Status);
}

TEST_P(HttpClientTest, DownloadsStreamToTheTargetReportingEachPiece) {
    constexpr std::size_t chunk = HttpClient::DOWNLOAD_CHUNK_SIZE;
    const std::string content = pattern_bytes(3 * chunk + 12345);
    server.get("/with-length", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(content, "application/octet-stream");
    });
    server.get("/without-length", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
            // Odd-sized writes, so pieces never line up with what arrives.
            const std::size_t n = std::min<std::size_t>(70001, content.size() - offset);
            sink.write(content.data() + offset, n);
            if (offset + n == content.size()) sink.done();
            return true;
        });
    });
    server.start();

    struct Case {
        std::string path;
        std::optional<std::uint64_t> total;
    };
    for (const Case& c : {Case{"/with-length", content.size()}, Case{"/without-length", std::nullopt}}) {
        SCOPED_TRACE(c.path);
        const fs::path target = home.path() / "downloads" / ("file" + c.path);
        std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> calls;
        client.download(server.url(c.path), target,
                        [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                            // Each report comes after the piece is in the file.
                            EXPECT_FALSE(fs::exists(target));
                            calls.emplace_back(received, total);
                        },
                        quick_options());

        EXPECT_EQ(testing::read_file(target), content);
        const std::vector<std::uint64_t> expected = {chunk, 2 * chunk, 3 * chunk, content.size()};
        ASSERT_EQ(calls.size(), expected.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].first, expected[i]);
            EXPECT_EQ(calls[i].second, c.total);
        }
    }
    // Only the finished files are left: no temporary ones beside them.
    EXPECT_EQ(listing(home.path() / "downloads" / "file"),
              (std::vector<std::string>{"with-length", "without-length"}));
}

TEST_P(HttpClientTest, AFailedDownloadLeavesNothingAtTheTarget) {
    const std::string content = pattern_bytes(2 * HttpClient::DOWNLOAD_CHUNK_SIZE);
    server.get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("Not Found", "text/plain");
    });
    server.get("/cut-short", [&](const httplib::Request&, httplib::Response& res) {
        // Promises the whole length, sends part, then drops the connection.
        res.set_content_provider(content.size(), "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;
            sink.write(content.data(), content.size() / 2 + 7);
            return true;
        });
    });
    server.get("/fine", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(content, "application/octet-stream");
    });
    server.start();

    const fs::path folder = home.path() / "models";
    const fs::path target = folder / "ggml-tiny.bin";
    std::string body;
    long status = 0;
    EXPECT_EQ(kind_of([&] { client.download(server.url("/missing"), target, {}, quick_options()); }, nullptr, &status,
                      &body),
              HttpError::Kind::Status);
    EXPECT_EQ(status, 404);
    EXPECT_EQ(body, "Not Found");
    EXPECT_TRUE(listing(folder).empty());

    EXPECT_NE(kind_of([&] { client.download(server.url("/cut-short"), target, {}, quick_options()); }),
              HttpError::Kind::Status);
    EXPECT_TRUE(listing(folder).empty());

    // A progress callback that throws ends the download with its own failure.
    struct Stop {};
    EXPECT_THROW(client.download(
                     server.url("/fine"), target, [](std::uint64_t, std::optional<std::uint64_t>) { throw Stop{}; },
                     quick_options()),
                 Stop);
    EXPECT_TRUE(listing(folder).empty());

    // An earlier complete file stays as it was when a new download fails.
    testing::write_file(target, "previous model");
    EXPECT_ANY_THROW(client.download(server.url("/cut-short"), target, {}, quick_options()));
    EXPECT_EQ(testing::read_file(target), "previous model");
    EXPECT_EQ(listing(folder), std::vector<std::string>{"ggml-tiny.bin"});
    // The server may still be sending `content` to a client that has hung up.
    server.stop();
}

TEST_P(HttpClientTest, MultipartUploadsArriveWithTheirFields) {
    server.post("/inference", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(R"({"text":"hello"})", "application/json");
    });
    server.start();

    const fs::path wav = home.path() / "rec.wav";
    const std::string wav_bytes = "RIFF" + pattern_bytes(5000);
    testing::write_file(wav, wav_bytes);
    const std::vector<MultipartPart> parts = {
        {"file", "", wav, "audio.wav", "audio/wav"},
        {"response_format", "json", std::nullopt, "", ""},
        {"language", "de", std::nullopt, "", ""},
        {"notes", "inline text as a file", std::nullopt, "notes.txt", "text/plain"},
    };
    const auto reply = client.post_multipart(server.url("/inference"), parts, quick_options());
    EXPECT_EQ(reply["text"], "hello");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& files = requests[0].files;
    ASSERT_EQ(files.count("file"), 1u);
    EXPECT_EQ(files.find("file")->second.content, wav_bytes);
    EXPECT_EQ(files.find("file")->second.filename, "audio.wav");
    EXPECT_EQ(files.find("file")->second.content_type, "audio/wav");
    ASSERT_EQ(files.count("response_format"), 1u);
    EXPECT_EQ(files.find("response_format")->second.content, "json");
    EXPECT_EQ(files.find("language")->second.content, "de");
    EXPECT_EQ(files.find("notes")->second.content, "inline text as a file");
    EXPECT_EQ(files.find("notes")->second.filename, "notes.txt");
    EXPECT_NE(requests[0].header("Content-Type").find("multipart/form-data"), std::string::npos);
    // The body goes out at once instead of after a "100 Continue" round trip,
    // which some servers never answer.
    EXPECT_EQ(requests[0].header("Expect"), "");
}

TEST_P(HttpClientTest, MultipartUploadOfAMissingFileFailsBeforeSending) {
    server.post("/inference", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    server.start();
    const std::vector<MultipartPart> parts = {{"file", "", home.path() / "gone.wav", "", ""}};
    EXPECT_EQ(kind_of([&] { client.post_multipart(server.url("/inference"), parts, quick_options()); }),
              HttpError::Kind::Other);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_P(HttpClientTest, ErrorMessagesAndLogLinesNeverShowHeaderValuesOrTheQuery) {
    LogCapture log("DEBUG");
    // A server that quotes the key back, as some APIs do in their error replies.
    server.get("/echo-key", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 401;
        res.set_content("invalid key: " + req.get_header_value("x-api-key") + " / " +
                            req.get_header_value("Authorization"),
                        "text/plain");
    });
    server.get("/not-json", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("you sent " + req.get_header_value("x-api-key"), "text/plain");
    });
    server.get("/silent", [&](const httplib::Request&, httplib::Response& res) {
        server.pause(30s);
        res.set_content("{}", "application/json");
    });
    server.start();
    LoopbackServer closed;
    closed.start();
    const std::string closed_url = closed.url("/x");
    closed.stop();

    HttpOptions options = quick_options();
    options.read_timeout = 500ms;
    options.headers = {{"x-api-key", FAKE_KEY}, {"Authorization", std::string("Bearer ") + FAKE_KEY}};
    const std::string query = "?key=query-secret-4711";

    const std::vector<std::pair<std::string, std::function<void()>>> failures = {
        {"status", [&] { client.get_json(server.url("/echo-key") + query, options); }},
        {"body", [&] { client.get_json(server.url("/not-json") + query, options); }},
        {"timeout", [&] { client.get_json(server.url("/silent") + query, options); }},
        {"connect", [&] { client.get_json(closed_url + query, options); }},
        {"download", [&] { client.download(server.url("/echo-key") + query, home.path() / "f", {}, options); }},
    };
    for (const auto& [name, call] : failures) {
        SCOPED_TRACE(name);
        std::string message;
        kind_of(call, &message);
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(message.find(FAKE_KEY), std::string::npos) << message;
        EXPECT_EQ(message.find("query-secret"), std::string::npos) << message;
    }
    // The server did see the key, and the client logged something while failing.
    EXPECT_NE(server.requests().at(0).header("x-api-key").find(FAKE_KEY), std::string::npos);
    EXPECT_FALSE(log.lines().empty());
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find(FAKE_KEY), std::string::npos) << line;
        EXPECT_EQ(line.find("query-secret"), std::string::npos) << line;
    }
}

// libcurl is loaded on the first request; this stands in for a system without it.
class MissingLibcurl {
public:
    static constexpr const char* NAME = "libvelno-no-such-curl.so.4";
    MissingLibcurl() { set_http_library_for_testing({NAME}); }
    ~MissingLibcurl() { set_http_library_for_testing({}); }
    MissingLibcurl(const MissingLibcurl&) = delete;
    MissingLibcurl& operator=(const MissingLibcurl&) = delete;
};

class HttpClientOverLibcurl : public HttpServerFixture {
protected:
    HttpClientOverLibcurl() { set_loopback_http_for_testing(false); }
    ~HttpClientOverLibcurl() override { set_loopback_http_for_testing(true); }
};

TEST_F(HttpClientOverLibcurl, WithoutLibcurlEveryRequestFailsCleanlyAndALaterOneLoadsIt) {
    server.get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"data":[{"id":"tiny"}]})", "application/json");
    });
    server.start();
    const fs::path folder = home.path() / "models";
    const std::string query = "?key=query-secret-4711";
    HttpOptions options = quick_options();
    options.headers = {{"x-api-key", FAKE_KEY}};
    const std::string url = server.url("/v1/models") + query;

    {
        MissingLibcurl missing;
        const std::vector<std::pair<std::string, std::function<void()>>> calls = {
            {"GET", [&] { client.get_json(url, options); }},
            {"POST", [&] { client.post_json(url, {{"prompt", "hi"}}, options); }},
            {"POST", [&] { client.post_multipart(url, {{"model", "tiny", std::nullopt, "", ""}}, options); }},
            {"DELETE", [&] { client.request("DELETE", url, "", options); }},
            {"GET", [&] { client.download(url, folder / "ggml-tiny.bin", {}, options); }},
        };
        // Twice: a failed load is not remembered as loaded, nor does it break the next try.
        for (int round = 0; round < 2; ++round)
            for (const auto& [method, call] : calls) {
                SCOPED_TRACE(method + " round " + std::to_string(round));
                std::string message;
                EXPECT_EQ(kind_of(call, &message), HttpError::Kind::Other);
                EXPECT_NE(message.find(method + " " + server.url("/v1/models") + " failed"), std::string::npos)
                    << message;
                EXPECT_NE(message.find("libcurl could not be loaded"), std::string::npos) << message;
                EXPECT_NE(message.find(MissingLibcurl::NAME), std::string::npos) << message;
                EXPECT_EQ(message.find(FAKE_KEY), std::string::npos) << message;
                EXPECT_EQ(message.find("query-secret"), std::string::npos) << message;
            }
        EXPECT_EQ(server.request_count(), 0u);
        EXPECT_TRUE(listing(folder).empty());
    }

    // Back to the real library: the same calls now reach the server.
    EXPECT_EQ(client.get_json(url, options)["data"][0]["id"], "tiny");
    client.download(url, folder / "ggml-tiny.bin", {}, options);
    EXPECT_EQ(listing(folder), std::vector<std::string>{"ggml-tiny.bin"});
    EXPECT_EQ(server.request_count(), 2u);
}

// A program that talks only to its local engines never loads libcurl (nor its TLS
// libraries): plain requests to this computer work without it. Any other address,
// another loopback one included, still needs it.
using OwnLoopbackHttp = HttpServerFixture;

TEST_F(OwnLoopbackHttp, ReachesThisComputerWithoutLibcurl) {
    server.get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"data":[{"id":"tiny"}]})", "application/json");
    });
    server.post("/inference", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.files.find("response_format")->second.content, "text/plain");
    });
    server.start();
    MissingLibcurl missing;

    EXPECT_EQ(client.get_json(server.url("/v1/models"), quick_options())["data"][0]["id"], "tiny");
    std::string localhost = server.url("/v1/models");
    localhost.replace(localhost.find("127.0.0.1"), 9, "LocalHost");
    EXPECT_EQ(client.get_json(localhost, quick_options())["data"][0]["id"], "tiny");
    EXPECT_EQ(client.post_multipart_text(server.url("/inference"), {{"response_format", "text", std::nullopt, "", ""}},
                                         quick_options()),
              "text");
    client.download(server.url("/v1/models"), home.path() / "models.json", {}, quick_options());
    EXPECT_EQ(testing::read_file(home.path() / "models.json"), R"({"data":[{"id":"tiny"}]})");

    std::string elsewhere = server.url("/v1/models");
    elsewhere.replace(elsewhere.find("127.0.0.1"), 9, "127.0.0.2");
    std::string message;
    EXPECT_EQ(kind_of([&] { client.get_json(elsewhere, quick_options()); }, &message), HttpError::Kind::Other);
    EXPECT_NE(message.find("libcurl could not be loaded"), std::string::npos) << message;
    EXPECT_EQ(server.request_count(), 4u);
}

// Answers each connection with the next of its replies, byte for byte, and closes it.
class RawReplyServer {
public:
    explicit RawReplyServer(std::vector<std::string> replies) : socket_(LoopbackSocket::listen(0, 8)) {
        thread_ = std::thread([this, replies = std::move(replies)] {
            for (const auto& reply : replies) {
                LoopbackSocket peer = socket_.accept();
                if (!peer) return;
                try {
                    std::string request;
                    while (request.find("\r\n\r\n") == std::string::npos) {
                        const std::string data = peer.receive(4096, 5s);
                        if (data.empty()) break;
                        request += data;
                    }
                    peer.send(reply);
                } catch (const std::exception&) {
                    // The client gave up; the next case gets the next connection.
                }
            }
        });
    }
    ~RawReplyServer() {
        socket_.close();
        thread_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(socket_.local_port()) + "/raw"; }

private:
    LoopbackSocket socket_;
    std::thread thread_;
};

// How replies are framed: up to the close, in chunks with extensions and trailers,
// after an interim answer; and replies that end too soon or are no HTTP at all.
TEST_P(HttpClientTest, RepliesAreReadWhateverTheirFramingAndBrokenOnesAreErrors) {
    struct Case {
        const char* name;
        std::string reply;
        std::optional<std::string> body;  // none: the request fails with Kind::Other
    };
    const std::vector<Case> cases = {
        {"until the close", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end", "until the end"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;note=x\r\nhello\r\n7\r\n, world\r\n"
                    "0\r\nX-Trailer: t\r\n\r\n",
         "hello, world"},
        {"interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok"},
        {"repeated header", "HTTP/1.1 200 OK\r\nX-Part: a\r\nX-Part: b\r\nContent-Length: 1\r\n\r\n.", "."},
        {"shorter than announced", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", std::nullopt},
        {"cut inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", std::nullopt},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", std::nullopt},
        {"nothing at all", "", std::nullopt},
    };
    std::vector<std::string> replies;
    for (const auto& c : cases) replies.push_back(c.reply);
    RawReplyServer raw(replies);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.body) {
            const HttpResponse response = client.get(raw.url(), quick_options());
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.body, *c.body);
            if (std::string(c.name) == "repeated header") {
                EXPECT_EQ(response.headers.at("x-part"), "a, b");
            }
        } else {
            EXPECT_EQ(kind_of([&] { client.get(raw.url(), quick_options()); }), HttpError::Kind::Other);
        }
    }
}

TEST_P(HttpClientTest, ManyThreadsCanUseOneClientAtOnce) {
    server.get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(nlohmann::json{{"n", std::stoi(req.matches[1])}}.dump(), "application/json");
    });
    server.start();
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const int n = t * 100 + i;
                if (client.get_json(server.url("/n/" + std::to_string(n)), quick_options())["n"] == n) ++right;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(right, 40);
}

TEST(ServiceBase, TheEnvironmentOverridesTheDefaultOnlyWhenNotEmpty) {
    TempHome home;
    const std::string fallback = "https://api.example.invalid";
    {
        ScopedEnv env("VELNO_TEST_BASE", std::nullopt);
        EXPECT_EQ(service_base("VELNO_TEST_BASE", fallback), fallback);
    }
    {
        ScopedEnv env("VELNO_TEST_BASE", "");
        EXPECT_EQ(service_base("VELNO_TEST_BASE", fallback), fallback);
    }
    {
        ScopedEnv env("VELNO_TEST_BASE", "http://127.0.0.1:9999");
        EXPECT_EQ(service_base("VELNO_TEST_BASE", fallback), "http://127.0.0.1:9999");
    }
}

}  // namespace
}  // namespace velno
