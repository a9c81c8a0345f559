/*
 * Lets one copy of the program per user listen on a Unix socket while other copies connect to it.
 * listen() picks the folder, takes the file lock and only then replaces the socket; the resulting
 * listener keeps the lock until it is closed. connect() looks in the same folder without touching
 * the lock. Both ends compare the peer's user with their own before handing out a connection.
 * listen() reports failure in its result, while connect() and the connections throw PlatformError.
 */
#include "platform/posix/unix_instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/platform_error.h"
#include "support/logger.h"

namespace velno {
namespace {

namespace fs = std::filesystem;

const Logger logger("velno.single_instance");

constexpr int LISTEN_BACKLOG = 16;
// A connect finds the backlog full while the instance is busy accepting.
constexpr std::chrono::milliseconds CONNECT_RETRY_INTERVAL{20};

std::string errno_text(int error) { return std::strerror(error); }

// Closes a descriptor when it goes.
class Descriptor {
public:
    Descriptor() = default;
    // Takes ownership. A negative fd makes an empty holder, so the result of a failed ::open or
    // ::socket can be wrapped directly and errno still tells why.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Why `folder` is not a safe home for the channel: it must be a real folder (not a
// link to one) of this user's that no one else may enter. "" when it is.
std::string unsafe_folder_reason(const fs::path& folder) {
    struct stat info{};
    // lstat looks at a link itself, so a link to a good folder is turned down by the next check.
    if (::lstat(folder.c_str(), &info) != 0) return fmt::format("{}: {}", folder.string(), errno_text(errno));
    if (!S_ISDIR(info.st_mode)) return fmt::format("{} is not a folder", folder.string());
    if (info.st_uid != ::geteuid()) return fmt::format("{} belongs to user {}", folder.string(), info.st_uid);
    // Any group or other bit counts: 0755 & 077 is 055 and is refused, 0700 & 077 is 0 and passes.
    if ((info.st_mode & 077) != 0)
        return fmt::format("{} is open to other users (mode {:o})", folder.string(), info.st_mode & 07777);
    return "";
}

std::optional<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating null must fit too: with the 108 bytes Linux gives sun_path, 107 characters
    // pass and 108 do not.
    if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The user of the program at the other end, or absent when the system cannot tell.
std::optional<uid_t> peer_user(int fd) {
#ifdef __linux__
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return credentials.uid;
#else
    uid_t user = 0;
    gid_t group = 0;
    if (::getpeereid(fd, &user, &group) != 0) return std::nullopt;
    return user;
#endif
}

Descriptor unix_socket() {
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (!fd) return fd;
    // Never inherited by the engines the program starts.
    ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof(on));
#endif
    return fd;
}

#ifdef MSG_NOSIGNAL
// A peer that has gone then makes send fail with EPIPE instead of raising SIGPIPE, which by
// default ends the process.
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;
#endif

class UnixConnection final : public InstanceConnection {
public:
    explicit UnixConnection(Descriptor fd) : fd_(std::move(fd)) {}

    // Makes a single recv, so the result may be shorter than size, and it is empty when the peer
    // closed without sending more. The limit covers only the wait for something to read.
    std::string receive(std::size_t size, std::chrono::milliseconds limit) override {
        pollfd ready{fd_.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(limit.count()));
        if (polled < 0) throw PlatformError("waiting for the request failed: " + errno_text(errno));
        if (polled == 0) throw PlatformError(fmt::format("no request came within {} ms", limit.count()));
        std::string data(size, '\0');
        const ssize_t got = ::recv(fd_.get(), data.data(), size, 0);
        if (got < 0) throw PlatformError("reading the request failed: " + errno_text(errno));
        data.resize(static_cast<std::size_t>(got));
        return data;
    }

    void send(std::string_view data) override {
        // One call may take only part of the data: 10 bytes with 4 sent leave 6 for the next
        // round.
        while (!data.empty()) {
            const ssize_t sent = ::send(fd_.get(), data.data(), data.size(), SEND_FLAGS);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) throw PlatformError("sending the request failed: " + errno_text(errno));
            data.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

private:
    Descriptor fd_;
};

// Close() may run on one thread while accept() waits on another. It leaves the polled descriptors
// open, so accept() cannot end up polling a number that has been reused; they are closed only with
// the object. accept() must therefore have returned before the object is destroyed.
class UnixListener final : public InstanceListener {
public:
    UnixListener(Descriptor lock, Descriptor listening, fs::path socket_path, Descriptor wake_read,
                 Descriptor wake_write)
        : lock_(std::move(lock)),
          listening_(std::move(listening)),
          socket_path_(std::move(socket_path)),
          wake_read_(std::move(wake_read)),
          wake_write_(std::move(wake_write)) {}
    ~UnixListener() override { close(); }

    std::unique_ptr<InstanceConnection> accept() override {
        for (;;) {
            pollfd ready[2] = {{listening_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0) {
                if (errno == EINTR) continue;
                logger.error("Waiting for single-instance connections failed: {}", errno_text(errno));
                return nullptr;
            }
            // Checked first, so closing wins over a connection that is waiting at the same moment.
            if (ready[1].revents != 0 || closed_) return nullptr;
            if (ready[0].revents == 0) continue;
            Descriptor connection(::accept(listening_.get(), nullptr, nullptr));
            if (!connection) {
                // The caller may have gone between poll and accept. The listening socket is
                // non-blocking, so that shows as an error here and does not hold the loop where
                // the wake pipe cannot reach it.
                if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
                logger.error("Accepting a single-instance connection failed: {}", errno_text(errno));
                return nullptr;
            }
            ::fcntl(connection.get(), F_SETFD, FD_CLOEXEC);
            const auto user = peer_user(connection.get());
            // An absent user compares unequal too, so a peer the system cannot identify is
            // refused. The descriptor closes on continue.
            if (user != ::geteuid()) {
                logger.warning("Refused a single-instance connection from user {}",
                               user ? std::to_string(*user) : std::string("unknown"));
                continue;
            }
            return std::make_unique<UnixConnection>(std::move(connection));
        }
    }

    void close() override {
        // The exchange lets one call do the work, so the destructor after an explicit close() does
        // not unlink a socket that a new holder has since made.
        if (closed_.exchange(true)) return;
        // Gone before the lock is let go, so the next holder's socket is never removed.
        ::unlink(socket_path_.c_str());
        lock_.reset();
        // The byte is never read back, so the pipe stays readable and later accept() calls return
        // null as well.
        const char wake = 1;
        [[maybe_unused]] const auto written = ::write(wake_write_.get(), &wake, 1);
    }

private:
    Descriptor lock_;
    Descriptor listening_;
    fs::path socket_path_;
    Descriptor wake_read_;
    Descriptor wake_write_;
    std::atomic<bool> closed_{false};
};

}  // namespace

// Both listen() and connect() find the channel through this, so two copies meet only if these
// variables lead them to the same folder. When XDG_RUNTIME_DIR is used, why is left untouched.
std::optional<fs::path> instance_channel_folder(std::string& why) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        const std::string problem = unsafe_folder_reason(runtime);
        if (problem.empty()) return fs::path(runtime);
        logger.debug("Not keeping the single-instance socket in XDG_RUNTIME_DIR: {}", problem);
    }
    const char* temporary = std::getenv("TMPDIR");
    // For user 1000 with no TMPDIR this is /tmp/velno-1000; a relative TMPDIR is ignored.
    const fs::path folder =
        fs::path(temporary && *temporary == '/' ? temporary : "/tmp") / fmt::format("velno-{}", ::geteuid());
    // An existing entry is let through because unsafe_folder_reason judges it below: it may be a
    // link or another user's.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = fmt::format("{} cannot be made: {}", folder.string(), errno_text(errno));
        return std::nullopt;
    }
    why = unsafe_folder_reason(folder);
    if (why.empty()) return folder;
    return std::nullopt;
}

InstanceChannel::Listening UnixInstanceChannel::listen() {
    std::string why;
    const auto folder = instance_channel_folder(why);
    if (!folder) return {Claim::Unavailable, nullptr, why};
    const fs::path socket_path = *folder / SOCKET_NAME;
    const auto address = socket_address(socket_path);
    if (!address) return {Claim::Unavailable, nullptr, socket_path.string() + " is too long for a socket's name"};

    const fs::path lock_path = *folder / LOCK_NAME;
    // O_CLOEXEC matters for the lock: a program that inherited this descriptor would share the
    // lock and keep it held after this process ended. O_NOFOLLOW makes the open fail if the name
    // is a link.
    Descriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return {Claim::Unavailable, nullptr, fmt::format("{}: {}", lock_path.string(), errno_text(errno))};
    // The system drops this lock when the process ends, even if killed, so a leftover lock file
    // blocks no one. From here each early return releases it through the destructor of lock.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return {Claim::Taken};
        return {Claim::Unavailable, nullptr, fmt::format("locking {}: {}", lock_path.string(), errno_text(errno))};
    }

    // Holding the lock, any socket file here is one a copy that was killed left.
    if (::unlink(socket_path.c_str()) == 0)
        logger.info("Removed the single-instance socket a previous run left behind");
    Descriptor listening = unix_socket();
    if (!listening) return {Claim::Unavailable, nullptr, "no socket: " + errno_text(errno)};
    if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
        return {Claim::Unavailable, nullptr, fmt::format("binding {}: {}", socket_path.string(), errno_text(errno))};
    // The folder already keeps others out; the socket's own mode says the same.
    ::chmod(socket_path.c_str(), 0600);
    if (::listen(listening.get(), LISTEN_BACKLOG) != 0) {
        ::unlink(socket_path.c_str());
        return {Claim::Unavailable, nullptr, "listening: " + errno_text(errno)};
    }
    ::fcntl(listening.get(), F_SETFL, ::fcntl(listening.get(), F_GETFL) | O_NONBLOCK);

    int wake[2];
    if (::pipe(wake) != 0) {
        ::unlink(socket_path.c_str());
        return {Claim::Unavailable, nullptr, "no pipe: " + errno_text(errno)};
    }
    Descriptor wake_read(wake[0]), wake_write(wake[1]);
    ::fcntl(wake_read.get(), F_SETFD, FD_CLOEXEC);
    ::fcntl(wake_write.get(), F_SETFD, FD_CLOEXEC);
    // The listener takes the lock along with the socket, so the claim lasts until its close().
    return {Claim::Held,
            std::make_shared<UnixListener>(std::move(lock), std::move(listening), socket_path, std::move(wake_read),
                                           std::move(wake_write))};
}

std::unique_ptr<InstanceConnection> UnixInstanceChannel::connect(std::chrono::milliseconds limit) {
    std::string why;
    const auto folder = instance_channel_folder(why);
    if (!folder) throw PlatformError("no single-instance channel: " + why);
    const fs::path socket_path = *folder / SOCKET_NAME;
    const auto address = socket_address(socket_path);
    if (!address) throw PlatformError(socket_path.string() + " is too long for a socket's name");

    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        Descriptor fd = unix_socket();
        if (!fd) throw PlatformError("no socket: " + errno_text(errno));
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
        int result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
        if (result != 0 && errno == EINPROGRESS) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{fd.get(), POLLOUT, 0};
            // Clamped because a negative timeout makes poll wait without end: 5 ms past the
            // deadline gives -5, passed as 0.
            if (::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0)
                throw PlatformError(fmt::format("connecting to {} timed out", socket_path.string()));
            int error = 0;
            socklen_t size = sizeof(error);
            ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size);
            // Put into errno so that the check after the success branch handles both ways of
            // failing alike.
            errno = error;
            result = error == 0 ? 0 : -1;
        }
        if (result == 0) {
            ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
            // Blocking mode is back by now, since UnixConnection::send treats EAGAIN as a failure.
            if (peer_user(fd.get()) != ::geteuid())
                throw PlatformError(fmt::format("{} is held by another user", socket_path.string()));
            return std::make_unique<UnixConnection>(std::move(fd));
        }
        // Only EAGAIN is retried, each time with a fresh socket. With no listener, ENOENT or
        // ECONNREFUSED throws at once. The clock is read after the attempt, so even a limit of 0
        // gets one try.
        if (errno != EAGAIN || std::chrono::steady_clock::now() >= deadline)
            throw PlatformError(fmt::format("connecting to {}: {}", socket_path.string(), errno_text(errno)));
        std::this_thread::sleep_for(CONNECT_RETRY_INTERVAL);
    }
}

}  // namespace velno
