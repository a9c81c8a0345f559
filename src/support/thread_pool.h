#pragma once
// Background threads working through a queue of jobs, started as jobs arrive (up
// to a limit) and ended after a quiet spell, so an idle pool holds no threads.
//
// The threads are detached and never joined: nothing here can hold up the end of
// the process or the caller of shutdown(). Their shared state (queue, lock, flag)
// lives in a block that every worker co-owns through a shared_ptr, so the
// ThreadPool object may be destroyed while jobs still run; the state goes away
// with the last worker to finish.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace velno {

class ThreadPool {
public:
    // At most `threads` workers (at least one) run at a time. A worker that finds no
    // job for `quiet_limit` ends; the next job starts another.
    explicit ThreadPool(std::size_t threads, std::chrono::milliseconds quiet_limit = std::chrono::minutes(1));
    // Same as shutdown(): jobs already submitted still run, and nothing waits for them.
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues `job` for the next free worker, starting one when none is free and the
    // limit allows. After shutdown(), or when not even one worker could be started,
    // the job is dropped and false returned. A job that throws is logged; the worker
    // carries on.
    bool submit(std::function<void()> job);

    // Stops taking new jobs and returns at once. Every job already submitted,
    // running or queued, still runs to its end on the pool's threads, which then
    // end.
    void shutdown();

    // The most workers that run at a time.
    std::size_t size() const { return size_; }
    // The workers alive now.
    std::size_t running() const;

private:
    struct State;
    static void work(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::size_t size_;
};

}  // namespace velno
