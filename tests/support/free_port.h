#pragma once

namespace velno::testing {

// A loopback TCP port nobody listens on right now, for a server of the test's own.
int free_port();

}  // namespace velno::testing
