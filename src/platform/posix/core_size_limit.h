#pragma once
// Crash dumps on POSIX systems: the core size limit.

#include <memory>

#include "platform/crash_dumps.h"

namespace velno {

// Sets the soft core size limit to 0. The hard limit stays, and so does everything a
// debugger needs: the process can still be attached to and its /proc files read,
// which PR_SET_DUMPABLE would forbid to everyone but root.
std::shared_ptr<CrashDumps> make_core_size_limit();

}  // namespace velno
