// The machine name the downloads choose their assets by, as Windows reports it. The
// tests run on x86-64 machines.

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/os.h"

namespace velno {
namespace {

TEST(WindowsMachine, TheMachineIsTheOneWindowsRunsOnWhateverTheEnvironmentSays) {
    // A variable a user or a launcher may have set wrongly changes nothing.
    _putenv_s("PROCESSOR_ARCHITECTURE", "ARM64");
    EXPECT_EQ(current_machine_name(), "AMD64");
    EXPECT_FALSE(is_arm_machine(current_machine_name()));
    _putenv_s("PROCESSOR_ARCHITECTURE", "AMD64");
}

}  // namespace
}  // namespace velno
