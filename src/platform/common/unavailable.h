#pragma once
// The services a system has no back-end for: present, so callers never meet a null,
// and failing every call with a reason the log can show.

#include "platform/services.h"

namespace velno {

// Fills every member of `services` that is still empty with its failing stand-in.
void fill_unavailable(PlatformServices& services);

}  // namespace velno
