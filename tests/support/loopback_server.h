#pragma once
// A real HTTP server on 127.0.0.1 for tests: stand-ins for the outside services
// (release listings, model hosts, AI APIs) that the real client code talks to.
//
//   LoopbackServer server;
//   server.get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
//       res.set_content(R"({"data":[]})", "application/json");
//   });
//   server.start();
//   ... client code against server.url("/v1") ...
//   server.requests()  // what arrived, for assertions
//
// Routes are registered before start(); each is recorded before its handler runs.
// The server listens on a free port chosen by the system and serves on background
// threads until stop() or the destructor.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace velno::testing {

// One request as the server received it.
struct ReceivedRequest {
    std::string method;
    std::string path;
    httplib::Params params;        // query parameters
    httplib::Headers headers;      // names compared without regard to case
    std::string body;              // empty for multipart forms; see `files`
    httplib::MultipartFormDataMap files;  // the fields of a multipart form

    std::string header(const std::string& name) const;  // "" when absent
};

class LoopbackServer {
public:
    using Handler = httplib::Server::Handler;

    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    LoopbackServer& get(const std::string& pattern, Handler handler);
    LoopbackServer& post(const std::string& pattern, Handler handler);
    LoopbackServer& put(const std::string& pattern, Handler handler);
    LoopbackServer& del(const std::string& pattern, Handler handler);
    // The server itself, for what the helpers above do not cover (not recorded).
    httplib::Server& raw() { return server_; }

    // Binds 127.0.0.1 on a free port and returns once the server accepts.
    void start();
    // Binds `host`:`port` (with the socket options set on raw(), the HTTP library's
    // own by default) and returns once the server accepts; throws when it cannot.
    void start_on(const std::string& host, int port);
    // Stops serving; handlers waiting in pause() return at once. Idempotent.
    void stop();

    int port() const { return port_; }
    std::string base_url() const;                  // "http://127.0.0.1:<port>"
    std::string url(const std::string& path) const;  // base_url() + path

    std::vector<ReceivedRequest> requests() const;
    std::size_t request_count() const;

    // For handlers that stall on purpose: waits up to `limit`; returns false early
    // once stop() has begun, so a stalled handler never holds up the test's end.
    bool pause(std::chrono::milliseconds limit) const;

private:
    Handler recorded(Handler handler);
    // Serves on the bound socket from a thread of its own; returns once it accepts.
    void serve();

    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
    mutable std::mutex mutex_;
    mutable std::condition_variable stopping_changed_;
    bool stopping_ = false;
    std::vector<ReceivedRequest> requests_;
};

}  // namespace velno::testing
