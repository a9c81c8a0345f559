#include "platform/simulated/simulated_crash_dumps.h"

#include "platform/platform_error.h"

namespace velno {

void SimulatedCrashDumps::disable() {
    ++disabled;
    if (failure) throw PlatformError(*failure);
}

}  // namespace velno
