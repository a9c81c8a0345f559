#pragma once
// Time as the desktop operations see it: a monotonic reading and a pause.

#include <chrono>
#include <memory>

namespace velno {

using Seconds = std::chrono::duration<double>;

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time since an arbitrary start.
    virtual Seconds now() = 0;
    // Blocks the calling thread for `duration`.
    virtual void sleep(Seconds duration) = 0;
};

// The real clock (steady_clock and sleep_for).
std::shared_ptr<Clock> system_clock();

}  // namespace velno
