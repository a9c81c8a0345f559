#include "desktop/single_instance.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.single_instance");

constexpr int LISTEN_BACKLOG = 5;
constexpr size_t RECEIVE_SIZE = 64;
constexpr int NOTIFY_CONNECT_TIMEOUT_MS = 2000;
// A show request is sent at once on connecting; a client that connects and then
// sends nothing must not hold up every later request.
constexpr timeval RECEIVE_TIME_LIMIT{1, 0};

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, SingleInstanceGuard::LOCK_HOST, &addr.sin_addr);
    return addr;
}

std::runtime_error socket_error(const char* what) { return std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

std::string strip_ascii_space(std::string s) {
    const char* space = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(space);
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

SingleInstanceGuard::~SingleInstanceGuard() { release(); }

bool SingleInstanceGuard::try_acquire(std::function<void()> on_show_requested) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Without SO_REUSEADDR a connection of the last run still in TIME_WAIT would
    // make the port look taken for a minute after quitting, and a new launch would
    // exit thinking another copy runs. On POSIX systems the option still refuses the
    // bind while another socket listens on the port, so the lock holds. Windows lets
    // a second process bind a listening port under SO_REUSEADDR; there the exclusive
    // option is the lock (and TIME_WAIT does not block a new listener anyway).
    const int on = 1;
#if defined(_WIN32)
    ::setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
#else
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
    const sockaddr_in addr = loopback(port_);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, LISTEN_BACKLOG) != 0) {
        ::close(fd);
        return false;
    }
    socket_ = fd;
    *running_ = true;
    std::thread(&SingleInstanceGuard::listen_loop, fd, running_, std::move(on_show_requested)).detach();
    return true;
}

void SingleInstanceGuard::listen_loop(int listen_fd, std::shared_ptr<std::atomic<bool>> running,
                                      std::function<void()> on_show_requested) {
    while (*running) {
        const int conn = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            if (errno == EINTR && *running) continue;
            return;  // the socket was closed by release()
        }
        ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &RECEIVE_TIME_LIMIT, sizeof RECEIVE_TIME_LIMIT);
        try {
            char buf[RECEIVE_SIZE];
            ssize_t n;
            do {
                n = ::recv(conn, buf, sizeof buf, 0);
            } while (n < 0 && errno == EINTR);
            if (n < 0) throw socket_error("recv");
            if (strip_ascii_space(std::string(buf, static_cast<size_t>(n))) == "SHOW" && on_show_requested)
                on_show_requested();
        } catch (...) {
            logger.exception("Error handling single-instance connection");
        }
        ::close(conn);
    }
}

bool SingleInstanceGuard::notify_existing_instance() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    try {
        if (fd < 0) throw socket_error("socket");
        const int flags = ::fcntl(fd, F_GETFL, 0);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        const sockaddr_in addr = loopback(port_);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            if (errno != EINPROGRESS) throw socket_error("connect");
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, NOTIFY_CONNECT_TIMEOUT_MS);
            if (ready == 0) throw std::runtime_error("connect: timed out");
            if (ready < 0) throw socket_error("poll");
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                errno = err;
                throw socket_error("connect");
            }
        }
        ::fcntl(fd, F_SETFL, flags);
        const size_t size = std::strlen(SHOW_COMMAND);
        if (::send(fd, SHOW_COMMAND, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) throw socket_error("send");
        ::close(fd);
        return true;
    } catch (...) {
        if (fd >= 0) ::close(fd);
        logger.exception("Failed to notify the already-running instance");
        return false;
    }
}

void SingleInstanceGuard::release() {
    *running_ = false;
    const int fd = socket_.exchange(-1);
    if (fd >= 0) {
        // shutdown() wakes a thread blocked in accept(); close() alone does not on Linux.
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

}  // namespace velno
