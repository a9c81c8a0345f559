#pragma once
// Whether a crash of this process may write its memory, and with it the API keys, to
// disk: not unless a developer asks for dumps with VELNO_ALLOW_CORE_DUMPS=1.

namespace velno {

inline constexpr const char* ALLOW_CORE_DUMPS_VARIABLE = "VELNO_ALLOW_CORE_DUMPS";

// Turns crash dumps of this process off, unless the variable is "1". A system that
// refuses is logged; the program goes on.
void disable_crash_dumps_unless_allowed();

}  // namespace velno
