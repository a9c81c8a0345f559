#include "support/thread_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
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
            state->wake.wait(lock, [&] { return !state->jobs.empty() || state->stopping; });
            if (state->jobs.empty()) return;  // stopping, and nothing left to do
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        run_contained(job);
    }
}

ThreadPool::ThreadPool(std::size_t threads) : state_(std::make_shared<State>()), size_(std::max<std::size_t>(threads, 1)) {
    try {
        for (std::size_t i = 0; i < size_; ++i) std::thread(&ThreadPool::work, state_).detach();
    } catch (...) {
        shutdown();  // the workers already started end on their own
        throw;
    }
}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::submit(std::function<void()> job) {
    if (!job) return false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return false;
        state_->jobs.push_back(std::move(job));
    }
    state_->wake.notify_one();
    return true;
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
