#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "support/dispatch.h"
#include "support/log_capture.h"
#include "ui/ui_root.h"

namespace velno {
namespace {

// Runs the event loop until `done` or the limit.
bool spin_until(const std::function<bool()>& done, int limit_ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit_ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

TEST(UiRoot, WorkFromOtherThreadsRunsOnTheUiThreadAndTheDrainSurvivesFailures) {
    testing::LogCapture log;
    auto root = std::make_unique<UiRoot>();
    const auto ui_thread = std::this_thread::get_id();
    std::atomic<int> ran{0};
    std::atomic<bool> on_ui_thread{true};
    std::thread worker([&] {
        dispatch([] { throw std::runtime_error("dispatched failure"); });
        for (int i = 0; i < 3; ++i)
            dispatch([&] {
                on_ui_thread = on_ui_thread && std::this_thread::get_id() == ui_thread;
                ++ran;
            });
    });
    worker.join();
    EXPECT_EQ(ran.load(), 0) << "nothing runs on the worker";
    ASSERT_TRUE(spin_until([&] { return ran == 3; }));
    EXPECT_TRUE(on_ui_thread);
    EXPECT_EQ(log.count("Error in dispatched callback"), 1);

    // The drain keeps coming after a failure.
    dispatch([&] { ++ran; });
    EXPECT_TRUE(spin_until([&] { return ran == 4; }));

    root.reset();
    bool ran_at_once = false;
    dispatch([&] { ran_at_once = true; });
    EXPECT_TRUE(ran_at_once) << "without a UI root dispatch runs on the caller";
}

// Work queued from a worker is delivered by the very next pass over the posted
// events, without a timer: with a periodic drain the pass would find nothing to run.
TEST(UiRoot, WorkFromAWorkerRunsOnTheNextEventLoopTurnWithoutATimer) {
    UiRoot root;
    std::atomic<int> ran{0};
    std::thread worker([&] {
        dispatch([&] { ++ran; });
        dispatch([&] { ++ran; });  // joins the first's drain, no second wake-up needed
    });
    worker.join();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ran.load(), 2);

    // A queue emptied by an explicit drain wakes the UI thread again next time.
    dispatch([&] { ++ran; });
    EXPECT_EQ(drain_dispatch_queue(), 1);
    std::thread again([&] { dispatch([&] { ++ran; }); });
    again.join();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ran.load(), 4);
}

TEST(UiRoot, ACloseRequestGoesToTheHandlerAndLeavesTheWindowOpen) {
    UiRoot root;
    int closes = 0;
    root.window()->set_close_handler([&] { ++closes; });
    root.window()->show();
    EXPECT_FALSE(root.window()->close()) << "the handler decides";
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(root.window()->isVisible());
}

// The window's contents are built once, right before it first shows, whichever way it
// is shown; a window that is never shown never builds them.
TEST(UiRoot, TheFirstShowingBuildsTheContentsOnceBeforeTheWindowAppears) {
    UiRoot root;
    RootWindow* window = root.window();
    int builds = 0;
    bool visible_while_building = true;
    window->set_before_first_show([&] {
        ++builds;
        visible_while_building = window->isVisible();
        window->resize(431, 277);
    });
    window->hide();
    EXPECT_EQ(builds, 0) << "hiding builds nothing";

    window->show_and_focus();
    EXPECT_EQ(builds, 1);
    EXPECT_FALSE(visible_while_building);
    EXPECT_EQ(window->size(), QSize(431, 277)) << "built before it showed";
    window->hide();
    window->show();
    window->setVisible(true);
    EXPECT_EQ(builds, 1) << "only the first showing builds";
}

}  // namespace
}  // namespace velno
