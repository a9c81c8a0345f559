#include "support/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

extern char** environ;

namespace velno {
namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    void open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw ChildProcessError(std::string("pipe: ") + std::strerror(errno));
        read = fds[0];
        write = fds[1];
    }
    static void close_fd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~Pipe() {
        close_fd(read);
        close_fd(write);
    }
};

std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos && extra.count(entry.substr(0, eq))) continue;
        env.push_back(std::move(entry));
    }
    for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
    return env;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                                                  const ChildProcessOptions& options) {
    std::unique_ptr<ChildProcess> child(new ChildProcess);
    Pipe out, err, in;
    const bool separate_error = options.separate_error && options.output == ChildProcessOptions::Output::Capture;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    struct ActionsGuard {
        posix_spawn_file_actions_t* a;
        ~ActionsGuard() { posix_spawn_file_actions_destroy(a); }
    } actions_guard{&actions};

    if (options.input) {
        in.open();
        posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    switch (options.output) {
    case ChildProcessOptions::Output::Discard:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        break;
    case ChildProcessOptions::Output::Capture:
        out.open();
        posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
        if (separate_error) {
            err.open();
            posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
        } else {
            posix_spawn_file_actions_adddup2(&actions, out.write, STDERR_FILENO);
        }
        break;
    case ChildProcessOptions::Output::Inherit:
        break;
    }
    if (!options.working_dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());

    // A new process group, so terminating the child never reaches us and a
    // terminal's Ctrl+C does not reach it behind our back.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    auto argv = c_strings(argv_strings);
    auto env_strings = merged_environment(options.env);
    auto envp = c_strings(env_strings);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw ChildProcessError("cannot start " + program + ": " + std::strerror(rc));
    child->pid_ = pid;
#if defined(SYS_pidfd_open)
    // Lets wait_for sleep until the child ends instead of checking on a timer: a
    // short-lived helper (a clipboard tool) is then seen the moment it exits. The
    // child is not reaped yet, so its pid cannot have been reused. Older kernels
    // answer ENOSYS and wait_for checks on a timer.
    child->exit_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif

    if (options.output == ChildProcessOptions::Output::Capture) {
        ChildProcess* self = child.get();
        auto read_into = [self](int fd, std::string ChildProcess::*target) {
            return std::thread([self, fd, target] {
                char buf[4096];
                for (;;) {
                    const ssize_t n = ::read(fd, buf, sizeof buf);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    std::lock_guard lock(self->output_mutex_);
                    (self->*target).append(buf, static_cast<size_t>(n));
                }
                ::close(fd);
            });
        };
        Pipe::close_fd(out.write);
        child->reader_ = read_into(std::exchange(out.read, -1), &ChildProcess::output_);
        if (separate_error) {
            Pipe::close_fd(err.write);
            child->error_reader_ = read_into(std::exchange(err.read, -1), &ChildProcess::error_output_);
        }
    }
    if (options.input) {
        Pipe::close_fd(in.read);
        const int fd = in.write;
        in.write = -1;
        child->writer_ = std::thread([fd, data = *options.input] {
            size_t done = 0;
            while (done < data.size()) {
                const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;  // the child closed its input
                done += static_cast<size_t>(n);
            }
            ::close(fd);
        });
    }
    return child;
}

ChildProcess::~ChildProcess() {
    if (running()) {
        kill();
        wait();
    }
    join_io();
    if (exit_fd_ >= 0) ::close(exit_fd_);
}

void ChildProcess::join_io() {
    if (writer_.joinable()) writer_.join();
    if (reader_.joinable()) reader_.join();
    if (error_reader_.joinable()) error_reader_.join();
}

bool ChildProcess::reap_locked(bool block) {
    if (exit_status_) return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    if (r < 0) {  // not our child any more (reaped elsewhere): treat as ended
        exit_status_ = -1;
        return true;
    }
    return false;
}

bool ChildProcess::running() {
    std::lock_guard lock(mutex_);
    return !reap_locked(false);
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (reap_locked(false)) break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        if (exit_fd_ >= 0) {
            // Readable once the child has ended; woken early by nothing else.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            pollfd ended{exit_fd_, POLLIN, 0};
            ::poll(&ended, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
            continue;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    // The child has ended; its output ends with it (unless it left a grandchild
    // holding the pipe, which is why callers discard output of such programs).
    std::lock_guard lock(mutex_);
    return exit_status_;
}

int ChildProcess::wait() {
    for (;;) {
        if (auto status = wait_for(std::chrono::hours(1))) return *status;
    }
}

void ChildProcess::terminate() {
    std::lock_guard lock(mutex_);
    if (!reap_locked(false)) ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
    std::lock_guard lock(mutex_);
    if (!reap_locked(false)) ::kill(pid_, SIGKILL);
}

std::string ChildProcess::output() {
    bool ended;
    {
        std::lock_guard lock(mutex_);
        ended = exit_status_.has_value();
    }
    if (ended && reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
    std::lock_guard lock(output_mutex_);
    return output_;
}

std::string ChildProcess::error_output() {
    bool ended;
    {
        std::lock_guard lock(mutex_);
        ended = exit_status_.has_value();
    }
    if (ended && error_reader_.joinable() && error_reader_.get_id() != std::this_thread::get_id())
        error_reader_.join();
    std::lock_guard lock(output_mutex_);
    return error_output_;
}

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds limit, ChildProcessOptions options) {
    auto child = ChildProcess::start(program, args, options);
    ChildResult result;
    if (auto status = child->wait_for(limit)) {
        result.status = *status;
    } else {
        result.timed_out = true;
        child->kill();
        result.status = child->wait();
    }
    result.output = child->output();
    result.error_output = child->error_output();
    return result;
}

}  // namespace velno
