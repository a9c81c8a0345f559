#include "support/loopback_socket.h"

#include <stdexcept>

#include <fmt/format.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "support/win32/windows_text.h"
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace velno {
namespace {

constexpr std::intptr_t NO_SOCKET = -1;

// ---- the few calls in which the two socket libraries differ -------------------------

#ifdef _WIN32
using Native = SOCKET;

Native native(std::intptr_t handle) { return static_cast<Native>(handle); }

void start_library() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("the Windows socket library did not start");
}

std::intptr_t open_socket() {
    start_library();
    const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? NO_SOCKET : static_cast<std::intptr_t>(s);
}

void close_native(std::intptr_t handle) { ::closesocket(native(handle)); }

std::string last_error() { return windows_error_message(static_cast<DWORD>(WSAGetLastError())); }
bool connect_in_progress() { return WSAGetLastError() == WSAEWOULDBLOCK; }
bool interrupted() { return WSAGetLastError() == WSAEINTR; }
bool would_block_now() { return WSAGetLastError() == WSAEWOULDBLOCK; }

void set_non_blocking(std::intptr_t handle, bool on) {
    u_long value = on ? 1 : 0;
    ::ioctlsocket(native(handle), FIONBIO, &value);
}

// 1 when the socket is ready for `events` within `limit`, 0 when not, -1 on an error.
int wait_for(std::intptr_t handle, short events, std::chrono::milliseconds limit) {
    WSAPOLLFD entry{native(handle), events, 0};
    return ::WSAPoll(&entry, 1, static_cast<INT>(limit.count()));
}

void hold_port_alone(std::intptr_t handle) {
    const BOOL on = TRUE;
    ::setsockopt(native(handle), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
}

std::intptr_t accept_connection(std::intptr_t handle) {
    const SOCKET s = ::accept(native(handle), nullptr, nullptr);
    if (s == INVALID_SOCKET) return NO_SOCKET;
    // An accepted socket takes over its listener's attributes but not this one.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<std::intptr_t>(s);
}

constexpr int SEND_FLAGS = 0;
#else
using Native = int;

Native native(std::intptr_t handle) { return static_cast<Native>(handle); }

std::intptr_t open_socket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? NO_SOCKET : fd;
}

void close_native(std::intptr_t handle) {
    // shutdown() wakes a thread blocked in accept(); close() alone does not on Linux.
    ::shutdown(native(handle), SHUT_RDWR);
    ::close(native(handle));
}

std::string last_error() { return std::strerror(errno); }
bool connect_in_progress() { return errno == EINPROGRESS; }
bool interrupted() { return errno == EINTR; }
bool would_block_now() { return errno == EAGAIN || errno == EWOULDBLOCK; }

void set_non_blocking(std::intptr_t handle, bool on) {
    const int flags = ::fcntl(native(handle), F_GETFL, 0);
    ::fcntl(native(handle), F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// 1 when the socket is ready for `events` within `limit`, 0 when not, -1 on an error.
int wait_for(std::intptr_t handle, short events, std::chrono::milliseconds limit) {
    pollfd entry{native(handle), events, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    return ready;
}

// POSIX systems refuse the bind while another socket listens on the port, this
// option or not; it only lets a lingering connection of an earlier run pass.
void hold_port_alone(std::intptr_t handle) {
    const int on = 1;
    ::setsockopt(native(handle), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

std::intptr_t accept_connection(std::intptr_t handle) {
    int fd;
    do {
        fd = ::accept4(native(handle), nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? NO_SOCKET : fd;
}

constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#endif

// ---- the same on every system ----------------------------------------------------

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::runtime_error failure(std::string_view what) { return std::runtime_error(fmt::format("{}: {}", what, last_error())); }

}  // namespace

LoopbackSocket::~LoopbackSocket() { close(); }

LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept : handle_(other.handle_.exchange(NO_SOCKET)) {}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_.exchange(NO_SOCKET);
    }
    return *this;
}

LoopbackSocket::operator bool() const { return handle_ != NO_SOCKET; }

int LoopbackSocket::local_port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(native(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

LoopbackSocket LoopbackSocket::listen(int port, int backlog) {
    LoopbackSocket socket(open_socket());
    if (!socket) return {};
    hold_port_alone(socket.handle_);
    const sockaddr_in address = loopback(port);
    if (::bind(native(socket.handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(native(socket.handle_), backlog) != 0)
        return {};
    return socket;
}

LoopbackSocket LoopbackSocket::connect(int port, std::chrono::milliseconds limit) {
    LoopbackSocket socket(open_socket());
    if (!socket) throw failure("socket");
    set_non_blocking(socket.handle_, true);
    const sockaddr_in address = loopback(port);
    if (::connect(native(socket.handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (!connect_in_progress()) throw failure("connect");
        const int ready = wait_for(socket.handle_, POLLOUT, limit);
        if (ready == 0) throw std::runtime_error("connect: timed out");
        if (ready < 0) throw failure("poll");
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(native(socket.handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
        if (error != 0) {
#ifdef _WIN32
            WSASetLastError(error);
#else
            errno = error;
#endif
            throw failure("connect");
        }
    }
    set_non_blocking(socket.handle_, false);
    return socket;
}

LoopbackSocket LoopbackSocket::accept() {
    const std::intptr_t listening = handle_;
    if (listening == NO_SOCKET) return {};
    return LoopbackSocket(accept_connection(listening));
}

std::string LoopbackSocket::receive(std::size_t size, std::chrono::milliseconds limit) {
    const int ready = wait_for(handle_, POLLIN, limit);
    if (ready == 0) throw std::runtime_error("recv: timed out");
    if (ready < 0) throw failure("poll");
    std::string buffer(size, '\0');
    long received;
    do {
        received = ::recv(native(handle_), buffer.data(), static_cast<int>(size), 0);
    } while (received < 0 && interrupted());
    if (received < 0) throw failure("recv");
    buffer.resize(static_cast<std::size_t>(received));
    return buffer;
}

void LoopbackSocket::send(std::string_view data) {
    while (!data.empty()) {
        const long sent = ::send(native(handle_), data.data(), static_cast<int>(data.size()), SEND_FLAGS);
        if (sent < 0 && interrupted()) continue;
        if (sent <= 0) throw failure("send");
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
}

bool LoopbackSocket::readable_within(std::chrono::milliseconds limit) {
    const int ready = wait_for(handle_, POLLIN, limit);
    if (ready < 0) throw failure("poll");
    return ready > 0;
}

std::size_t LoopbackSocket::send_some(std::string_view data, std::chrono::milliseconds limit) {
    const int ready = wait_for(handle_, POLLOUT, limit);
    if (ready < 0) throw failure("poll");
    if (ready == 0 || data.empty()) return 0;
    // Without blocking: a blocking send waits until all of `data` is queued.
    set_non_blocking(handle_, true);
    long sent;
    do {
        sent = ::send(native(handle_), data.data(), static_cast<int>(data.size()), SEND_FLAGS);
    } while (sent < 0 && interrupted());
    const bool would_block = sent < 0 && would_block_now();
    set_non_blocking(handle_, false);
    if (would_block) return 0;
    if (sent < 0) throw failure("send");
    return static_cast<std::size_t>(sent);
}

void LoopbackSocket::close() {
    const std::intptr_t handle = handle_.exchange(NO_SOCKET);
    if (handle != NO_SOCKET) close_native(handle);
}

}  // namespace velno
