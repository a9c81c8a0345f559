#pragma once
// One running copy per machine: holding a listening socket on a loopback port is the
// lock, and the same port carries a second launch's request to show the window.

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "support/loopback_socket.h"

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
    // The listener thread shares only the socket, so the guard may go first.
    static void listen_loop(std::shared_ptr<LoopbackSocket> listening, std::function<void()> on_show_requested);

    int port_;
    std::mutex mutex_;
    std::shared_ptr<LoopbackSocket> socket_;
};

}  // namespace velno
