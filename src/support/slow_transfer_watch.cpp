#include "support/slow_transfer_watch.h"

namespace velno {

SlowTransferWatch::SlowTransferWatch(std::uint64_t bytes_per_second, std::chrono::milliseconds period,
                                     Clock::time_point start)
    : bytes_per_second_(bytes_per_second), period_(period), period_start_(start) {}

bool SlowTransferWatch::keeps_up(std::uint64_t moved, Clock::time_point now) {
    if (too_slow_) return false;
    if (bytes_per_second_ == 0 || period_.count() <= 0) return true;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - period_start_);
    if (elapsed < period_) return true;
    // A check that comes late judges the longer stretch by the same rate.
    const std::uint64_t wanted = bytes_per_second_ * static_cast<std::uint64_t>(elapsed.count()) / 1000;
    const std::uint64_t got = moved >= moved_at_start_ ? moved - moved_at_start_ : 0;
    if (got < wanted) {
        too_slow_ = true;
        return false;
    }
    period_start_ = now;
    moved_at_start_ = moved;
    return true;
}

}  // namespace velno
