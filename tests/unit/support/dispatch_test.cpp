#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "support/dispatch.h"
#include "support/log_capture.h"

namespace velno {
namespace {

// Marks a UI root as present for one test and leaves the queue empty afterwards.
struct WithUiRoot {
    WithUiRoot() { set_dispatch_ui_root(true); }
    ~WithUiRoot() { set_dispatch_ui_root(false); }
};

TEST(Dispatch, WithoutUiRootRunsAtOnceOnTheCallingThread) {
    set_dispatch_ui_root(false);
    std::thread::id ran_on;
    std::thread worker([&] { dispatch([&] { ran_on = std::this_thread::get_id(); }); });
    const auto worker_id = worker.get_id();
    worker.join();
    EXPECT_EQ(ran_on, worker_id);
}

TEST(Dispatch, WithUiRootQueuesUntilTheDrainAndKeepsOrder) {
    WithUiRoot root;
    std::vector<int> ran;
    std::thread a([&] { dispatch([&] { ran.push_back(1); }); });
    a.join();
    dispatch([&] { ran.push_back(2); });
    dispatch([&] { ran.push_back(3); });
    EXPECT_TRUE(ran.empty()) << "dispatch must not run anything before the drain";
    EXPECT_EQ(drain_dispatch_queue(), 3);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(drain_dispatch_queue(), 0);
}

TEST(Dispatch, AFailingFunctionIsLoggedAndTheDrainGoesOn) {
    WithUiRoot root;
    testing::LogCapture log;
    bool later_ran = false;
    dispatch([] { throw std::runtime_error("boom"); });
    dispatch([&] { later_ran = true; });
    EXPECT_EQ(drain_dispatch_queue(), 2);
    EXPECT_TRUE(later_ran);
    ASSERT_EQ(log.count("[ERROR] velno.main: Error in dispatched callback"), 1);
    EXPECT_TRUE(log.contains("boom"));
}

TEST(Dispatch, FunctionsQueuedDuringADrainRunInTheSameDrain) {
    WithUiRoot root;
    std::vector<std::string> ran;
    dispatch([&] {
        ran.push_back("outer");
        dispatch([&] {
            ran.push_back("inner");
            dispatch([&] { ran.push_back("innermost"); });
        });
    });
    EXPECT_EQ(drain_dispatch_queue(), 3);
    EXPECT_EQ(ran, (std::vector<std::string>{"outer", "inner", "innermost"}));
}

TEST(Dispatch, ManyThreadsLoseNothing) {
    WithUiRoot root;
    std::atomic<int> count{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) dispatch([&] { ++count; });
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(drain_dispatch_queue(), 4000);
    EXPECT_EQ(count.load(), 4000);
}

}  // namespace
}  // namespace velno
