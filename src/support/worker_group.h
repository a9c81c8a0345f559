#pragma once
// Detached worker threads that their owner can wait for: each one started here is
// counted until its body returns. The threads never hold up the end of the process
// (it ends with _exit); the owner waits for them only when it must, for instance
// before it is destroyed.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace velno {

class WorkerGroup {
public:
    WorkerGroup() = default;
    // Waits for every worker: a worker may use its owner until its body returns.
    ~WorkerGroup();
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;

    // Runs `body` on a new detached thread.
    void start(std::function<void()> body);
    // Blocks until no worker runs any more.
    void wait() const;
    // The same, at most `limit`; false when a worker still runs.
    bool wait_for(std::chrono::milliseconds limit) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable done_;
    int active_ = 0;
};

}  // namespace velno
