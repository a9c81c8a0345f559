#pragma once
// One running copy per machine: holding a listening socket on a loopback port is the
// lock, and the same port carries a second launch's request to show the window.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace velno {

class SingleInstanceGuard {
public:
    static constexpr const char* LOCK_HOST = "127.0.0.1";
    static constexpr int LOCK_PORT = 8095;
    static constexpr const char* SHOW_COMMAND = "SHOW\n";

    // `port` is LOCK_PORT except in tests.
    explicit SingleInstanceGuard(int port = LOCK_PORT) : port_(port) {}
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // True when this process now holds the port and listens for show requests;
    // `on_show_requested` then runs on the listener thread for each one.
    bool try_acquire(std::function<void()> on_show_requested);
    // Asks the process holding the port to show its window. True when sent.
    bool notify_existing_instance();
    // Stops listening and frees the port.
    void release();

private:
    // The listener thread shares only the running flag, so the guard may go first.
    static void listen_loop(int listen_fd, std::shared_ptr<std::atomic<bool>> running,
                            std::function<void()> on_show_requested);

    int port_;
    std::atomic<int> socket_{-1};
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace velno
