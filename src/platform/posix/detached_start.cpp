/*
 * Starts a program through a double fork so that it outlives this process and leaves it no zombie.
 * Path lookup, argument and environment arrays and the descriptor bound are all prepared before
 * the first fork. A close-on-exec pipe carries the outcome back: the parent reaps the short-lived
 * middle process, then blocks on the pipe until the exec succeeds or an errno arrives, which it
 * throws.
 */
#include "platform/posix/detached_start.h"

#include "support/child_environment.h"
#include "support/child_process.h"

#if !defined(_WIN32)

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velno {
namespace {

// Only async-signal-safe calls from here on: the child of a threaded process may not
// allocate or take locks.
void close_inherited_files(int keep, int max_fd) {
#if defined(__linux__)
    // When keep is 3 the first range is 3 to 2, which close_range rejects, so the loop below takes
    // over.
    bool closed = ::close_range(3, static_cast<unsigned>(keep) - 1, 0) == 0 &&
                  ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0;
    if (closed) return;
#endif
    for (int fd = 3; fd < max_fd; ++fd)
        if (fd != keep) ::close(fd);
}

void report_and_exit(int fd, int error) {
    // An int is far below PIPE_BUF, so the parent reads the whole number or none of it.
    ssize_t ignored = ::write(fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

}  // namespace

void start_detached_posix(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env) {
    const std::string path = find_program(program);
    if (path.empty()) throw std::runtime_error("cannot start " + program + ": not found in PATH");

    // Everything the children use is prepared here, before fork.
    std::vector<std::string> argv_text;
    argv_text.reserve(args.size() + 1);
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers reach into argv_text, which must not change again before execve.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = child_environment(env);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    rlimit limit{};
    // A huge or unlimited value is capped: 1024 stays 1024, RLIM_INFINITY becomes 65536.
    const int max_fd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                           ? static_cast<int>(limit.rlim_cur)
                           : 65536;
    sigset_t no_signals;
    sigemptyset(&no_signals);

    // The grandchild reports a failed exec through this pipe; a successful exec
    // closes it (close-on-exec), so the parent reads end-of-file.
    int report[2];
    if (::pipe(report) != 0) throw std::runtime_error(std::string("cannot start ") + program + ": " + std::strerror(errno));
    ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(report[1], F_SETFD, FD_CLOEXEC);

    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw std::runtime_error(std::string("cannot start ") + program + ": " + std::strerror(error));
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();  // a session of its own: no terminal hang-up or group signal of ours reaches it
        // The middle process exits at once, so the grandchild is adopted by the system; not being
        // the session's leader, it cannot gain a controlling terminal.
        const pid_t grandchild = ::fork();
        if (grandchild < 0) report_and_exit(report[1], errno);
        if (grandchild > 0) ::_exit(0);
        // The signal mask and ignored signals survive exec, so the lines after this reset them for
        // the new program.
        close_inherited_files(report[1], max_fd);
        ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(path.c_str(), argv.data(), envp.data());
        report_and_exit(report[1], errno);
    }

    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    // End-of-file comes only once no write end is open, which is why the parent closed its own
    // first.
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // Reading 0 bytes means the exec succeeded.
    if (n == static_cast<ssize_t>(sizeof error))
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
}

}  // namespace velno

#endif
