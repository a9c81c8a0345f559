#pragma once
// Crash dumps for tests: counts the requests to turn them off instead of changing
// anything, and refuses when the test says so.

#include <atomic>
#include <optional>
#include <string>

#include "platform/crash_dumps.h"

namespace velno {

class SimulatedCrashDumps : public CrashDumps {
public:
    std::atomic<int> disabled{0};
    // When set, disable() throws PlatformError with this reason (after counting).
    std::optional<std::string> failure;

    void disable() override;
};

}  // namespace velno
