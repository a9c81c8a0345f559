// The minimum rate of a transfer, judged period by period.

#include "support/slow_transfer_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velno {
namespace {

using namespace std::chrono_literals;
using Clock = SlowTransferWatch::Clock;

TEST(SlowTransferWatch, APeriodWithFewerBytesThanTheRateAsksForEndsTheTransferForGood) {
    struct Case {
        const char* what;
        std::uint64_t rate;
        std::chrono::milliseconds period;
        // (seconds since the start, bytes moved in all by then), in order
        std::vector<std::pair<int, std::uint64_t>> checks;
        int first_too_slow;  // index into checks, -1: it always keeps up
    };
    const std::vector<Case> cases = {
        {"a drip of a byte every ten seconds", 1024, 60s, {{10, 1}, {30, 3}, {59, 5}, {60, 6}, {70, 7}}, 3},
        {"steady at the rate", 1024, 60s, {{30, 30 * 1024}, {60, 60 * 1024}, {120, 120 * 1024}, {180, 180 * 1024}}, -1},
        {"fast, then nothing for a whole period", 1024, 60s, {{1, 1 << 20}, {60, 1 << 20}, {119, 1 << 20}, {120, 1 << 20}},
         3},
        {"a burst late in the period counts for all of it", 1024, 60s, {{59, 0}, {60, 61440}, {121, 61440 + 62464}}, -1},
        {"one byte short of the period's worth", 1024, 60s, {{60, 61439}}, 0},
        {"a late check judges the longer stretch", 1024, 60s, {{90, 61440}}, 0},
        {"no rate asked for", 0, 60s, {{60, 0}, {600, 0}}, -1},
        {"no period", 1024, 0s, {{60, 0}}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = Clock::now();
        SlowTransferWatch watch(c.rate, c.period, start);
        for (int i = 0; i < static_cast<int>(c.checks.size()); ++i) {
            const auto [seconds, moved] = c.checks[i];
            const bool expected = c.first_too_slow < 0 || i < c.first_too_slow;
            EXPECT_EQ(watch.keeps_up(moved, start + std::chrono::seconds(seconds)), expected)
                << "check " << i << " at " << seconds << " s";
        }
    }
}

TEST(SlowTransferWatch, ATooSlowTransferStaysTooSlowWhateverComesLater) {
    const auto start = Clock::now();
    SlowTransferWatch watch(1024, 60s, start);
    EXPECT_FALSE(watch.keeps_up(10, start + 60s));
    EXPECT_FALSE(watch.keeps_up(std::uint64_t{1} << 30, start + 61s));
}

}  // namespace
}  // namespace velno
