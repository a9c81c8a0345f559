#include "desktop/single_instance.h"

#include <atomic>
#include <string>
#include <thread>

#include "platform/services.h"
#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.single_instance");

constexpr std::size_t RECEIVE_SIZE = 64;
constexpr std::chrono::milliseconds NOTIFY_CONNECT_TIMEOUT{2000};
// Each connection is read on a thread of its own, so one that connects and then says
// nothing holds up no other; past this many at once a new one is closed unread.
constexpr int MAX_OPEN_REQUESTS = 32;

std::string strip_ascii_space(std::string s) {
    const char* space = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(space);
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

SingleInstanceGuard::~SingleInstanceGuard() { release(); }

bool SingleInstanceGuard::try_acquire(std::function<void()> on_show_requested) {
    InstanceChannel::Listening listening = platform_services()->instance_channel->listen();
    switch (listening.claim) {
    case InstanceChannel::Claim::Taken:
        return false;
    case InstanceChannel::Claim::Unavailable:
        logger.error("The single-instance lock cannot be taken ({}); running without it", listening.reason);
        return true;
    case InstanceChannel::Claim::Held:
        break;
    }
    {
        std::lock_guard lock(mutex_);
        listener_ = listening.listener;
    }
    std::thread(&SingleInstanceGuard::listen_loop, std::move(listening.listener), std::move(on_show_requested),
                request_time_limit_)
        .detach();
    return true;
}

void SingleInstanceGuard::listen_loop(std::shared_ptr<InstanceListener> listener,
                                      std::function<void()> on_show_requested,
                                      std::chrono::milliseconds request_time_limit) {
    const auto on_show = std::make_shared<const std::function<void()>>(std::move(on_show_requested));
    const auto open_requests = std::make_shared<std::atomic<int>>(0);
    // Ends when release() closes the listener.
    while (std::shared_ptr<InstanceConnection> connection = listener->accept()) {
        if (open_requests->fetch_add(1) >= MAX_OPEN_REQUESTS) {
            open_requests->fetch_sub(1);
            logger.warning("Too many single-instance connections at once; one was closed unread");
            continue;
        }
        std::thread([connection, on_show, open_requests, request_time_limit] {
            try {
                if (strip_ascii_space(connection->receive(RECEIVE_SIZE, request_time_limit)) == "SHOW" && *on_show)
                    (*on_show)();
            } catch (...) {
                logger.exception("Error handling single-instance connection");
            }
            open_requests->fetch_sub(1);
        }).detach();
    }
}

bool SingleInstanceGuard::notify_existing_instance() {
    try {
        platform_services()->instance_channel->connect(NOTIFY_CONNECT_TIMEOUT)->send(SHOW_COMMAND);
        return true;
    } catch (...) {
        logger.exception("Failed to notify the already-running instance");
        return false;
    }
}

void SingleInstanceGuard::release() {
    std::shared_ptr<InstanceListener> listener;
    {
        std::lock_guard lock(mutex_);
        listener.swap(listener_);
    }
    if (listener) listener->close();
}

}  // namespace velno
