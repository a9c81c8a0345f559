#include "support/loopback_server.h"

#include <stdexcept>

namespace velno::testing {
namespace {

constexpr auto START_LIMIT = std::chrono::seconds(10);

}  // namespace

std::string ReceivedRequest::header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

LoopbackServer::LoopbackServer() = default;

LoopbackServer::~LoopbackServer() { stop(); }

LoopbackServer::Handler LoopbackServer::recorded(Handler handler) {
    return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({req.method, req.path, req.params, req.headers, req.body, req.files});
        }
        handler(req, res);
    };
}

LoopbackServer& LoopbackServer::get(const std::string& pattern, Handler handler) {
    server_.Get(pattern, recorded(std::move(handler)));
    return *this;
}

LoopbackServer& LoopbackServer::post(const std::string& pattern, Handler handler) {
    server_.Post(pattern, recorded(std::move(handler)));
    return *this;
}

LoopbackServer& LoopbackServer::put(const std::string& pattern, Handler handler) {
    server_.Put(pattern, recorded(std::move(handler)));
    return *this;
}

LoopbackServer& LoopbackServer::del(const std::string& pattern, Handler handler) {
    server_.Delete(pattern, recorded(std::move(handler)));
    return *this;
}

void LoopbackServer::start() {
    if (thread_.joinable()) throw std::logic_error("LoopbackServer started twice");
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("LoopbackServer could not bind a port on 127.0.0.1");
    serve();
}

void LoopbackServer::start_on(const std::string& host, int port) {
    if (thread_.joinable()) throw std::logic_error("LoopbackServer started twice");
    if (!server_.bind_to_port(host, port))
        throw std::runtime_error("LoopbackServer could not bind " + host + ":" + std::to_string(port));
    port_ = port;
    serve();
}

void LoopbackServer::serve() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + START_LIMIT;
    while (!server_.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("LoopbackServer did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void LoopbackServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_changed_.notify_all();
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

std::string LoopbackServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LoopbackServer::url(const std::string& path) const { return base_url() + path; }

std::vector<ReceivedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool LoopbackServer::pause(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return !stopping_changed_.wait_for(lock, limit, [this] { return stopping_; });
}

}  // namespace velno::testing
