#pragma once
// Tells a transfer that has gone below its minimum rate for a whole period. Each
// period is judged on its own, from the moment the watch starts: a period in which
// fewer bytes moved than the rate asks for ends the transfer, however evenly they
// came (a server dripping a byte every few seconds never trips a wait-for-data limit).

#include <chrono>
#include <cstdint>

namespace velno {

class SlowTransferWatch {
public:
    using Clock = std::chrono::steady_clock;

    // A rate of zero or a period of zero never finds a transfer too slow.
    SlowTransferWatch(std::uint64_t bytes_per_second, std::chrono::milliseconds period, Clock::time_point start);

    // `moved`: all the bytes the transfer has moved so far, at `now`. False once a
    // period has ended with fewer than the rate asks for over its length, and from
    // then on.
    bool keeps_up(std::uint64_t moved, Clock::time_point now);

    std::uint64_t bytes_per_second() const { return bytes_per_second_; }
    std::chrono::milliseconds period() const { return period_; }

private:
    const std::uint64_t bytes_per_second_;
    const std::chrono::milliseconds period_;
    Clock::time_point period_start_;
    std::uint64_t moved_at_start_ = 0;
    bool too_slow_ = false;
};

}  // namespace velno
