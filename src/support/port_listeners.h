#pragma once
// Who listens on a loopback port. A server the program started is only worth a
// request while it is what answers there: a program that took the port after the
// server ended would receive the user's text, and so would one listening beside it
// (SO_REUSEPORT lets a second program of the same user listen on a port in use, and
// the system then hands each connection to either).

#include <optional>

namespace velno {

// Whether the process `pid` is all that listens for connections to 127.0.0.1:`port`:
// it holds a listening socket that takes them, and no other process holds one.
// Absent where the system does not say which process holds which socket.
std::optional<bool> listens_alone(int pid, int port);

}  // namespace velno
