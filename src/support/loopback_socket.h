#pragma once
// TCP on the loopback interface (127.0.0.1), the same on POSIX systems and Windows.
// Sockets are never inherited by child processes; on Windows the socket library is
// started on first use.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace velno {

class LoopbackSocket {
public:
    LoopbackSocket() = default;
    ~LoopbackSocket();
    LoopbackSocket(LoopbackSocket&& other) noexcept;
    LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    // A socket listening on `port` that no other socket can bind while it listens,
    // whatever options that one sets. A connection of an earlier run still lingering
    // on the port does not keep it (POSIX: SO_REUSEADDR; Windows: SO_EXCLUSIVEADDRUSE,
    // where a lingering connection never blocks a listener). Empty when the port is
    // taken or no socket can be made.
    static LoopbackSocket listen(int port, int backlog);
    // A socket connected to `port`, waiting at most `limit` for the connection;
    // throws std::runtime_error saying what failed.
    static LoopbackSocket connect(int port, std::chrono::milliseconds limit);

    explicit operator bool() const;
    // The port the socket is bound to (the one the system chose for `listen(0, ...)`),
    // 0 when it has none.
    int local_port() const;

    // The next connection of a listening socket; empty once `close` was called or on
    // an error.
    LoopbackSocket accept();
    // Up to `size` bytes, "" when the peer closed the connection; waits at most
    // `limit`. Throws std::runtime_error on an error or when nothing came in time.
    std::string receive(std::size_t size, std::chrono::milliseconds limit);
    // Sends all of `data`; throws std::runtime_error when it cannot.
    void send(std::string_view data);

    // For callers that keep their own clock (deadlines, a cancel flag): whether
    // `receive` would return at once (data, or the peer's close) within `limit`,
    // and as much of `data` as fits without waiting once there is room within
    // `limit` (0 when there was none). Both throw std::runtime_error on an error.
    bool readable_within(std::chrono::milliseconds limit);
    std::size_t send_some(std::string_view data, std::chrono::milliseconds limit);
    // Closes the socket and frees its port; a thread waiting in accept() on it
    // returns. May be called from any thread, and more than once.
    void close();

private:
    explicit LoopbackSocket(std::intptr_t handle) : handle_(handle) {}

    std::atomic<std::intptr_t> handle_{-1};
};

}  // namespace velno
