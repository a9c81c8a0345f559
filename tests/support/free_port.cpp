#include "support/free_port.h"

#include <chrono>

#include "support/loopback_socket.h"
#include "support/server_process.h"

namespace velno::testing {

int free_port() { return LoopbackSocket::listen(0, 1).local_port(); }

bool port_listening(int port) { return port_accepts(port, std::chrono::seconds(5)); }

}  // namespace velno::testing
