#include "desktop/single_instance.h"

#include <stdexcept>
#include <string>

#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.single_instance");

constexpr int LISTEN_BACKLOG = 5;
constexpr size_t RECEIVE_SIZE = 64;
constexpr std::chrono::milliseconds NOTIFY_CONNECT_TIMEOUT{2000};
// A show request is sent at once on connecting; a client that connects and then
// sends nothing must not hold up every later request.
constexpr std::chrono::milliseconds RECEIVE_TIME_LIMIT{1000};

std::string strip_ascii_space(std::string s) {
    const char* space = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(space);
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

SingleInstanceGuard::~SingleInstanceGuard() { release(); }

bool SingleInstanceGuard::try_acquire(std::function<void()> on_show_requested) {
    auto socket = std::make_shared<LoopbackSocket>(LoopbackSocket::listen(port_, LISTEN_BACKLOG));
    if (!*socket) return false;
    std::lock_guard lock(mutex_);
    socket_ = socket;
    std::thread(&SingleInstanceGuard::listen_loop, std::move(socket), std::move(on_show_requested)).detach();
    return true;
}

void SingleInstanceGuard::listen_loop(std::shared_ptr<LoopbackSocket> listening,
                                      std::function<void()> on_show_requested) {
    // Ends when release() closes the socket.
    while (LoopbackSocket connection = listening->accept()) {
        try {
            if (strip_ascii_space(connection.receive(RECEIVE_SIZE, RECEIVE_TIME_LIMIT)) == "SHOW" && on_show_requested)
                on_show_requested();
        } catch (...) {
            logger.exception("Error handling single-instance connection");
        }
    }
}

bool SingleInstanceGuard::notify_existing_instance() {
    try {
        LoopbackSocket::connect(port_, NOTIFY_CONNECT_TIMEOUT).send(SHOW_COMMAND);
        return true;
    } catch (...) {
        logger.exception("Failed to notify the already-running instance");
        return false;
    }
}

void SingleInstanceGuard::release() {
    std::shared_ptr<LoopbackSocket> socket;
    {
        std::lock_guard lock(mutex_);
        socket.swap(socket_);
    }
    if (socket) socket->close();
}

}  // namespace velno
