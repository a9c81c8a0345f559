#include "support/worker_group.h"

#include <thread>

namespace velno {

WorkerGroup::~WorkerGroup() { wait(); }

void WorkerGroup::start(std::function<void()> body) {
    {
        std::lock_guard lock(mutex_);
        ++active_;
    }
    std::thread([this, body = std::move(body)] {
        body();
        std::lock_guard lock(mutex_);
        --active_;
        // Notified under the lock: an owner waiting in its destructor cannot go on
        // before the lock is released, and nothing of `this` is touched after that.
        done_.notify_all();
    }).detach();
}

void WorkerGroup::wait() const {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return active_ == 0; });
}

bool WorkerGroup::wait_for(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, limit, [this] { return active_ == 0; });
}

}  // namespace velno
