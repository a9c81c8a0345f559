#pragma once
// How many threads this process runs now, as the kernel counts them.

#include <cstdlib>
#include <string>

#include "support/temp_home.h"

namespace velno::testing {

inline int threads_now() {
    const std::string status = read_file("/proc/self/status");
    const auto at = status.find("Threads:");
    return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 8);
}

}  // namespace velno::testing
