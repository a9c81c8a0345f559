#include "support/hostile_host.h"

#include <stdexcept>
#include <vector>

#include <fmt/format.h>

namespace velno::testing {

using namespace std::chrono_literals;

HostileHost::HostileHost(HostileReply reply) : reply_(std::move(reply)), listener_(LoopbackSocket::listen(0, 8)) {
    if (!listener_) throw std::runtime_error("HostileHost: cannot listen");
    thread_ = std::thread([this] {
        std::vector<std::thread> connections;
        while (!stopping_) {
            LoopbackSocket peer = listener_.accept();
            if (!peer) break;
            connections.emplace_back([this, peer = std::move(peer)]() mutable {
                try {
                    serve(peer);
                } catch (const std::exception&) {
                    // The client hung up.
                }
            });
        }
        for (auto& connection : connections) connection.join();
    });
}

HostileHost::~HostileHost() {
    stopping_ = true;
    listener_.close();
    thread_.join();
}

std::string HostileHost::base_url() const { return "http://127.0.0.1:" + std::to_string(listener_.local_port()); }

std::string HostileHost::url(const std::string& path) const { return base_url() + path; }

void HostileHost::serve(LoopbackSocket& peer) {
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
        const std::string data = peer.receive(4096, 10s);
        if (data.empty()) return;
        request += data;
    }
    ++requests_;
    peer.send("HTTP/1.1 " + reply_.status + "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n" + reply_.fields +
              "\r\n" + reply_.body);
    sent_ += reply_.body.size();
    if (reply_.piece == 0) return;
    const std::string piece(reply_.piece, 'x');
    const std::string framed = reply_.chunked ? fmt::format("{:x}\r\n{}\r\n", piece.size(), piece) : piece;
    while (!stopping_) {
        // Waits in short steps, so that stopping the host never waits for a long pause.
        for (auto waited = 0ms; waited < reply_.pause && !stopping_; waited += 50ms)
            std::this_thread::sleep_for(std::min(50ms, reply_.pause - waited));
        // A client that gave up reads nothing: the send then fails or the wait
        // for room runs out.
        for (std::string_view left = framed; !left.empty() && !stopping_;) {
            const std::size_t n = peer.send_some(left, 200ms);
            if (n == 0 && peer.readable_within(0ms) && peer.receive(1, 0ms).empty()) return;  // closed
            left.remove_prefix(n);
        }
        sent_ += piece.size();
    }
}

}  // namespace velno::testing
