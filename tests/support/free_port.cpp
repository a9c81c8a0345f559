#include "support/free_port.h"

#include <chrono>
#include <stdexcept>

#include "support/loopback_socket.h"

namespace velno::testing {

int free_port() { return LoopbackSocket::listen(0, 1).local_port(); }

bool port_listening(int port) {
    try {
        LoopbackSocket::connect(port, std::chrono::seconds(5));
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

}  // namespace velno::testing
