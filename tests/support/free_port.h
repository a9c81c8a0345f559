#pragma once

namespace velno::testing {

// A loopback TCP port nobody listens on right now, for a server of the test's own.
int free_port();

// Whether something accepts connections on 127.0.0.1:`port`.
bool port_listening(int port);

}  // namespace velno::testing
