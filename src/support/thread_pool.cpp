#include "support/thread_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.pool");

}  // namespace

struct ThreadPool::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::size_t workers = 0;  // alive
    std::size_t idle = 0;     // alive and waiting for a job
    std::chrono::milliseconds quiet_limit{0};
};

namespace {

void run_contained(std::function<void()>& job) {
    try {
        job();
    } catch (...) {
        logger.exception("Background job failed");
    }
}

}  // namespace

// The lock is never held while a job runs, so jobs may submit further jobs.
void ThreadPool::work(std::shared_ptr<State> state) {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "velno-pool");
#endif
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(state->mutex);
            ++state->idle;
            const bool woken = state->wake.wait_for(lock, state->quiet_limit,
                                                    [&] { return !state->jobs.empty() || state->stopping; });
            --state->idle;
            // Quiet for too long, or stopping with nothing left to do.
            if (!woken || state->jobs.empty()) {
                --state->workers;
                return;
            }
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        run_contained(job);
    }
}

ThreadPool::ThreadPool(std::size_t threads, std::chrono::milliseconds quiet_limit)
    : state_(std::make_shared<State>()), size_(std::max<std::size_t>(threads, 1)) {
    state_->quiet_limit = quiet_limit;
}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::submit(std::function<void()> job) {
    if (!job) return false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return false;
        state_->jobs.push_back(std::move(job));
        // Every waiting worker is already spoken for by a queued job. The worker is
        // started under the lock (it waits for it like any other), so a failed start
        // can still take back the job it was started for.
        if (state_->jobs.size() > state_->idle && state_->workers < size_) {
            try {
                std::thread(&ThreadPool::work, state_).detach();
                ++state_->workers;
            } catch (const std::system_error&) {
                logger.exception("Cannot start a background thread");
                // With no worker at all the job would wait for ever: hand it back.
                if (state_->workers == 0) {
                    state_->jobs.pop_back();
                    return false;
                }
            }
        }
    }
    state_->wake.notify_one();
    return true;
}

std::size_t ThreadPool::running() const {
    std::lock_guard lock(state_->mutex);
    return state_->workers;
}

void ThreadPool::shutdown() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->stopping = true;
    }
    state_->wake.notify_all();
}

}  // namespace velno
