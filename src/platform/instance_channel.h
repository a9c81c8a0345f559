#pragma once
// The channel between the copies of the program that one user runs: the copy that
// holds it is the running instance, and a later launch sends its request there. It
// is the user's own: no other user's program can hold it in our place or get a
// request through it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace velno {

// One connection over the channel.
class InstanceConnection {
public:
    virtual ~InstanceConnection() = default;
    // Up to `size` bytes, "" when the other end closed; waits at most `limit`.
    // Throws PlatformError on an error or when nothing came in time.
    virtual std::string receive(std::size_t size, std::chrono::milliseconds limit) = 0;
    // Sends all of `data`; throws PlatformError when it cannot.
    virtual void send(std::string_view data) = 0;
};

// The running instance's end of the channel.
class InstanceListener {
public:
    virtual ~InstanceListener() = default;
    // The next connection of a program of this user; one of another user is refused,
    // with a warning, and never returned. Null once `close` was called.
    virtual std::unique_ptr<InstanceConnection> accept() = 0;
    // Gives the channel up, so the next launch holds it at once; a thread waiting in
    // accept() returns. Any thread, more than once.
    virtual void close() = 0;
};

class InstanceChannel {
public:
    enum class Claim {
        Held,         // this process holds the channel and listens on it
        Taken,        // another copy of this user's holds it
        Unavailable,  // the channel cannot be made here (`reason` says why)
    };
    struct Listening {
        Claim claim = Claim::Unavailable;
        std::shared_ptr<InstanceListener> listener{};  // for Held
        std::string reason{};                          // for Unavailable
    };

    virtual ~InstanceChannel() = default;
    // Takes this user's channel, unless a running copy holds it. What a copy that
    // was killed left behind does not count as holding it.
    virtual Listening listen() = 0;
    // A connection to the copy that holds this user's channel, waiting at most
    // `limit`; throws PlatformError saying what failed.
    virtual std::unique_ptr<InstanceConnection> connect(std::chrono::milliseconds limit) = 0;
};

}  // namespace velno
