#include "platform/termination_request.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

namespace velno {
namespace {

constexpr int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
int g_pipe[2] = {-1, -1};

// Only async-signal-safe calls here. Every further request gets the system's default
// action, which ends the program.
void on_signal(int signal_number) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (int sig : SIGNALS) ::sigaction(sig, &fallback, nullptr);
    const auto byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] auto written = ::write(g_pipe[1], &byte, 1);
}

std::string_view name_of(int signal_number) {
    switch (signal_number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

}  // namespace

void on_termination_request(std::function<void(std::string_view signal_name)> handler,
                            const DescriptorWatch& watch) {
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
    // One byte, the signal's number, arrives once; a blocking read waits for it.
    auto read_request = [handler = std::move(handler)] {
        unsigned char byte = 0;
        ssize_t n;
        do {
            n = ::read(g_pipe[0], &byte, 1);
        } while (n < 0 && errno == EINTR);
        if (n == 1) handler(name_of(byte));
    };
    if (watch)
        watch(g_pipe[0], std::move(read_request));
    else
        std::thread(std::move(read_request)).detach();
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : SIGNALS) ::sigaction(sig, &action, nullptr);
}

}  // namespace velno
