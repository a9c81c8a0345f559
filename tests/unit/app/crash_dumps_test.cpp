// Crash dumps are turned off at start, through the platform's own way, unless a
// developer asks for them; a system that refuses is logged and the program goes on.

#include "app/crash_dumps.h"

#include <gtest/gtest.h>

#include "platform/services.h"
#include "platform/simulated/simulated_crash_dumps.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;

TEST(CrashDumps, AreTurnedOffUnlessTheVariableSaysExactlyOne) {
    const struct {
        std::optional<std::string> allow;
        int disabled;
    } cases[] = {{std::nullopt, 1}, {"", 1}, {"0", 1}, {"yes", 1}, {"1", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.allow.value_or("(unset)"));
        ScopedEnv allow(ALLOW_CORE_DUMPS_VARIABLE, c.allow);
        const auto dumps = std::make_shared<SimulatedCrashDumps>();
        PlatformOverride services({.crash_dumps = dumps});
        disable_crash_dumps_unless_allowed();
        EXPECT_EQ(dumps->disabled, c.disabled);
    }
}

TEST(CrashDumps, ASystemThatRefusesIsLoggedAndStartUpGoesOn) {
    ScopedEnv allow(ALLOW_CORE_DUMPS_VARIABLE, std::nullopt);
    const auto dumps = std::make_shared<SimulatedCrashDumps>();
    dumps->failure = "operation not permitted";
    PlatformOverride services({.crash_dumps = dumps});
    LogCapture log;
    EXPECT_NO_THROW(disable_crash_dumps_unless_allowed());
    EXPECT_EQ(log.count("[WARNING] velno.app: Could not turn off crash dumps: operation not permitted"), 1);
}

}  // namespace
}  // namespace velno
