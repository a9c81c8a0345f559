#include "platform/clock.h"

#include <thread>

namespace velno {
namespace {

class SteadyClock final : public Clock {
public:
    Seconds now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
    void sleep(Seconds duration) override {
        if (duration > Seconds::zero()) std::this_thread::sleep_for(duration);
    }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
    static const auto clock = std::make_shared<SteadyClock>();
    return clock;
}

}  // namespace velno
