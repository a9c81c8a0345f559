// Opening the microphone within a time limit (what the recorder does on Windows),
// with real PortAudio streams on the test session's virtual microphone.

#include "speech/time_limited_open.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/temp_home.h"
#include "support/wait_until.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velno::testing::wait_until;

struct BlockCount {
    std::atomic<int> blocks{0};
};

int count_block(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* data) {
    ++static_cast<BlockCount*>(data)->blocks;
    return paContinue;
}

std::unique_ptr<AudioStream> open_microphone(const std::shared_ptr<BlockCount>& count) {
    return open_default_stream(microphone_request(&count_block, count));
}

class TimeLimitedOpen : public ::testing::Test {
    testing::TempHome home_;
};

TEST_F(TimeLimitedOpen, AnOpenThatEndsInTimeGivesItsStreamOrItsFailure) {
    auto count = std::make_shared<BlockCount>();
    const auto stream = open_within([count] { return open_microphone(count); }, 5000ms);
    ASSERT_TRUE(stream);
    EXPECT_TRUE(wait_until([&] { return count->blocks > 0; }, 30000ms)) << "the stream records";
    stream->close();

    try {
        open_within([]() -> std::unique_ptr<AudioStream> { throw AudioDeviceError("Device unavailable"); }, 5000ms);
        ADD_FAILURE() << "the failure was not passed on";
    } catch (const AudioDeviceError& e) {
        EXPECT_STREQ(e.what(), "Device unavailable");
    }
    EXPECT_EQ(open_within([] { return std::unique_ptr<AudioStream>(); }, 5000ms), nullptr);
}

TEST_F(TimeLimitedOpen, AStreamThatOpensTooLateIsClosedAndRecordsIntoNothing) {
    auto count = std::make_shared<BlockCount>();
    const std::weak_ptr<BlockCount> watched = count;
    // Shared: the opening thread outlives this test if the test fails.
    const auto opened = std::make_shared<std::atomic<bool>>(false);
    const auto before = Clock::now();
    EXPECT_THROW(open_within(
                     [count = std::move(count), opened] {
                         std::this_thread::sleep_for(3s);  // a device that hangs, then opens after all
                         auto stream = open_microphone(count);
                         *opened = true;
                         return stream;
                     },
                     200ms),
                 OpenTimedOut);
    EXPECT_LT(Clock::now() - before, 2s) << "the caller was not kept waiting for the device";
    EXPECT_FALSE(*opened);
    // Once it opens, it is closed and lets go of what its callback writes to.
    EXPECT_TRUE(wait_until([&] { return *opened && watched.expired(); }, 30000ms));
}

}  // namespace
}  // namespace velno
