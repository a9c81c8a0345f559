// ThreadPool: jobs run on the pool's threads, which start as jobs arrive and end
// when quiet; shutdown never waits, and queued jobs outlive both shutdown and the
// pool object.

#include "support/thread_pool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using testing::LogCapture;
using testing::TempHome;
using namespace std::chrono_literals;

// Generous: only a broken pool ever waits this long.
constexpr auto LIMIT = 30s;

// A count that tests can wait on.
class Counter {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    bool wait_for(int wanted) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, LIMIT, [&] { return count_ >= wanted; });
    }
    int value() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// Holds jobs until opened.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

TEST(ThreadPool, EveryJobRunsOnOneOfThePoolsThreads) {
    TempHome home;
    ThreadPool pool(4);
    EXPECT_EQ(pool.size(), 4u);
    Counter done;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 200; ++i)
        EXPECT_TRUE(pool.submit([&] {
            {
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            done.add();
        }));
    ASSERT_TRUE(done.wait_for(200));
    std::lock_guard lock(mutex);
    EXPECT_LE(threads.size(), 4u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(ThreadPool, ThreadsStartAsJobsNeedThemUpToTheLimitAndEndWhenQuiet) {
    TempHome home;
    ThreadPool pool(3, 100ms);
    EXPECT_EQ(pool.running(), 0u) << "an idle pool holds no threads";

    // Three jobs that block need three threads at once; a fourth waits for one.
    Gate gate;
    Counter started, finished;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(pool.submit([&] {
            started.add();
            gate.wait();
            finished.add();
        }));
    ASSERT_TRUE(started.wait_for(3));
    EXPECT_EQ(pool.running(), 3u);
    EXPECT_EQ(started.value(), 3) << "never more threads than the limit";
    gate.open();
    ASSERT_TRUE(finished.wait_for(4));

    const auto until = std::chrono::steady_clock::now() + LIMIT;
    while (pool.running() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.running(), 0u) << "quiet workers end";

    Counter again;
    ASSERT_TRUE(pool.submit([&] { again.add(); }));
    EXPECT_TRUE(again.wait_for(1)) << "a job after the quiet spell starts a worker again";
}

TEST(ThreadPool, ShutdownReturnsAtOnceAndQueuedJobsStillRun) {
    TempHome home;
    auto gate = std::make_shared<Gate>();
    auto done = std::make_shared<Counter>();
    std::atomic<bool> late_job_ran{false};
    {
        ThreadPool pool(2);
        for (int i = 0; i < 2; ++i) pool.submit([gate, done] { gate->wait(); done->add(); });  // occupy both threads
        for (int i = 0; i < 10; ++i) pool.submit([done] { done->add(); });                    // queued behind them

        pool.shutdown();  // must not wait for the blocked jobs
        EXPECT_EQ(done->value(), 0);
        EXPECT_FALSE(pool.submit([&] { late_job_ran = true; }));
    }  // destroying the pool must not wait either
    EXPECT_EQ(done->value(), 0);

    gate->open();
    ASSERT_TRUE(done->wait_for(12));
    EXPECT_FALSE(late_job_ran);
}

TEST(ThreadPool, DestroyingThePoolLetsSubmittedJobsFinish) {
    TempHome home;
    auto gate = std::make_shared<Gate>();
    auto done = std::make_shared<Counter>();
    {
        ThreadPool pool(1);
        pool.submit([gate, done] { gate->wait(); done->add(); });
        for (int i = 0; i < 5; ++i) pool.submit([done] { done->add(); });
    }
    gate->open();
    EXPECT_TRUE(done->wait_for(6));
}

TEST(ThreadPool, AJobThatThrowsIsLoggedAndTheOthersRun) {
    TempHome home;
    LogCapture log;
    ThreadPool pool(1);  // one thread, so the same worker has to survive each failure
    Counter done;
    pool.submit([] { throw std::runtime_error("disk on fire"); });
    pool.submit([] { throw 42; });
    for (int i = 0; i < 3; ++i) pool.submit([&] { done.add(); });
    ASSERT_TRUE(done.wait_for(3));
    EXPECT_EQ(log.count("Background job failed"), 2);
    EXPECT_TRUE(log.contains("disk on fire"));
}

}  // namespace
}  // namespace velno
