#pragma once
// A download host that breaks the rules on purpose, over a plain socket on
// 127.0.0.1 so that it can send what no server library would: a body with no end,
// one byte now and then, less or more than the length it announced. Every request
// (any method, any path) gets the same reply; each connection is served on a
// thread of its own until the client hangs up or the host stops.
//
//   HostileHost host({.fields = "Content-Length: 1000\r\n", .body = std::string(5000, 'x')});
//   client.download(host.url("/model.bin"), target);  // sent five times the length

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "support/loopback_socket.h"

namespace velno::testing {

struct HostileReply {
    std::string fields{};  // header lines after the status line, each with its "\r\n"
    std::string body{};    // sent with the head, in one write
    // Then pieces of this many bytes for ever (zero: none; the connection closes
    // after the body), framed as chunks when `chunked`.
    std::size_t piece = 0;
    std::chrono::milliseconds pause{0};  // before each piece
    bool chunked = false;
    std::string status = "200 OK";
};

class HostileHost {
public:
    explicit HostileHost(HostileReply reply);
    ~HostileHost();  // stops serving
    HostileHost(const HostileHost&) = delete;
    HostileHost& operator=(const HostileHost&) = delete;

    std::string base_url() const;                    // "http://127.0.0.1:<port>"
    std::string url(const std::string& path) const;  // base_url() + path
    // Body bytes sent so far, over all connections.
    std::uint64_t body_bytes_sent() const { return sent_; }
    int requests() const { return requests_; }

private:
    void serve(LoopbackSocket& peer);

    const HostileReply reply_;
    LoopbackSocket listener_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace velno::testing
