#pragma once
// One running copy per user: holding the user's single-instance channel (a socket
// only that user can reach; see platform/instance_channel.h) is the lock, and the
// same channel carries a second launch's request to show the window.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/instance_channel.h"

namespace velno {

class SingleInstanceGuard {
public:
    static constexpr const char* SHOW_COMMAND = "SHOW\n";
    // How long a connection may take to send its request.
    static constexpr std::chrono::milliseconds REQUEST_TIME_LIMIT{1000};

    // `request_time_limit` is REQUEST_TIME_LIMIT except in tests.
    explicit SingleInstanceGuard(std::chrono::milliseconds request_time_limit = REQUEST_TIME_LIMIT)
        : request_time_limit_(request_time_limit) {}
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // True when this process now holds the channel and listens for show requests, or
    // when no channel can be made here (the program then runs without the lock, which
    // the log says); `on_show_requested` then runs for each request, on a thread of
    // the listener's, and may run on two at once.
    bool try_acquire(std::function<void()> on_show_requested);
    // Asks the copy holding the channel to show its window. True when sent.
    bool notify_existing_instance();
    // Stops listening and gives the channel up.
    void release();

private:
    // The listener's threads share only the listener, so the guard may go first.
    static void listen_loop(std::shared_ptr<InstanceListener> listener, std::function<void()> on_show_requested,
                            std::chrono::milliseconds request_time_limit);

    std::chrono::milliseconds request_time_limit_;
    std::mutex mutex_;
    std::shared_ptr<InstanceListener> listener_;
};

}  // namespace velno
