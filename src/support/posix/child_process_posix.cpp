// Child processes on POSIX systems: posix_spawn, or on Linux a fork that arms a death
// signal for children tied to us; pipes for the standard streams; waitpid and kill.

#include "support/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <string_view>
#include <utility>

#include "support/child_environment.h"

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

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Where the child's standard streams go: a descriptor of ours, /dev/null, or ours
// as they are.
struct StreamPlan {
    static constexpr int DEV_NULL = -1, INHERIT = -2;
    int in = DEV_NULL, out = DEV_NULL, err = DEV_NULL;
};

struct SpawnPlan {
    std::string program;
    std::vector<char*> argv;
    std::vector<char*> envp;
    StreamPlan streams;
    std::string working_dir;
};

// Signals whose handlers or ignoring must not reach the child.
constexpr int RESET_SIGNALS[] = {SIGPIPE, SIGTERM, SIGINT, SIGHUP};

pid_t spawn_posix(const SpawnPlan& plan) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    struct ActionsGuard {
        posix_spawn_file_actions_t* a;
        ~ActionsGuard() { posix_spawn_file_actions_destroy(a); }
    } actions_guard{&actions};
    auto route = [&](int fd, int target, int null_flags) {
        if (fd == StreamPlan::DEV_NULL)
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", null_flags, 0);
        else if (fd != StreamPlan::INHERIT)
            posix_spawn_file_actions_adddup2(&actions, fd, target);
    };
    route(plan.streams.in, STDIN_FILENO, O_RDONLY);
    route(plan.streams.out, STDOUT_FILENO, O_WRONLY);
    route(plan.streams.err, STDERR_FILENO, O_WRONLY);
    if (!plan.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, plan.working_dir.c_str());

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
    for (int sig : RESET_SIGNALS) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, plan.program.c_str(), &actions, &attr, plan.argv.data(), plan.envp.data());
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw ChildProcessError("cannot start " + plan.program + ": " + std::strerror(rc));
    return pid;
}

#if defined(__linux__)
// Forks and execs a child that the kernel sends SIGTERM when we end, however we end
// (a crash, kill -9). The signal follows the thread that forked, not the process,
// so every such child is forked by one thread that lives as long as the process.
// Between fork and exec only async-signal-safe calls.
pid_t spawn_tied_to_us(const SpawnPlan& plan) {
    struct Spawner {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::packaged_task<pid_t()>> queue;
    };
    // Never destroyed: its thread waits on it until the process ends.
    static Spawner* const spawner = [] {
        auto* s = new Spawner;
        std::thread([s] {
            for (;;) {
                std::packaged_task<pid_t()> task;
                {
                    std::unique_lock lock(s->mutex);
                    s->wake.wait(lock, [s] { return !s->queue.empty(); });
                    task = std::move(s->queue.front());
                    s->queue.pop_front();
                }
                task();
            }
        }).detach();
        return s;
    }();

    std::string program = find_program(plan.program);
    if (program.empty()) program = plan.program;  // execve then says why
    std::packaged_task<pid_t()> task([&] {
        Pipe exec_status;  // closed by a successful exec; carries errno otherwise
        exec_status.open();
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) throw ChildProcessError("cannot start " + plan.program + ": " + std::strerror(errno));
        if (pid == 0) {
            auto fail = [&](int error) {
                [[maybe_unused]] auto n = ::write(exec_status.write, &error, sizeof error);
                ::_exit(127);
            };
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);  // we ended before the signal was armed
            ::setpgid(0, 0);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            struct sigaction default_action {};
            default_action.sa_handler = SIG_DFL;
            for (int sig : RESET_SIGNALS) ::sigaction(sig, &default_action, nullptr);
            auto route = [&](int fd, int target, int null_flags) {
                if (fd == StreamPlan::INHERIT) return;
                if (fd == StreamPlan::DEV_NULL) fd = ::open("/dev/null", null_flags);
                if (fd < 0 || ::dup2(fd, target) < 0) fail(errno);
            };
            route(plan.streams.in, STDIN_FILENO, O_RDONLY);
            route(plan.streams.out, STDOUT_FILENO, O_WRONLY);
            route(plan.streams.err, STDERR_FILENO, O_WRONLY);
            if (!plan.working_dir.empty() && ::chdir(plan.working_dir.c_str()) != 0) fail(errno);
            ::execve(program.c_str(), plan.argv.data(), plan.envp.data());
            fail(errno);
        }
        Pipe::close_fd(exec_status.write);
        int error = 0;
        ssize_t n;
        do {
            n = ::read(exec_status.read, &error, sizeof error);
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(sizeof error)) {
            ::waitpid(pid, nullptr, 0);
            throw ChildProcessError("cannot start " + plan.program + ": " + std::strerror(error));
        }
        return pid;
    });
    auto result = task.get_future();
    {
        std::lock_guard lock(spawner->mutex);
        spawner->queue.push_back(std::move(task));
    }
    spawner->wake.notify_one();
    return result.get();
}
#endif

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                                                  const ChildProcessOptions& options) {
    std::unique_ptr<ChildProcess> child(new ChildProcess);
    Pipe out, err, in;
    Pipe file;  // only its write end is used: the output file, open until the child has it
    const bool separate_error = options.separate_error && options.output == ChildProcessOptions::Output::Capture;
    SpawnPlan plan;
    if (options.input) {
        in.open();
        plan.streams.in = in.read;
    }
    switch (options.output) {
    case ChildProcessOptions::Output::Discard: break;
    case ChildProcessOptions::Output::Capture:
        out.open();
        plan.streams.out = plan.streams.err = out.write;
        if (separate_error) {
            err.open();
            plan.streams.err = err.write;
        }
        break;
    case ChildProcessOptions::Output::Inherit: plan.streams.out = plan.streams.err = StreamPlan::INHERIT; break;
    case ChildProcessOptions::Output::File:
        file.write = ::open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file.write < 0)
            throw ChildProcessError("cannot start " + program + ": cannot write " + options.output_file.string() +
                                    ": " + std::strerror(errno));
        plan.streams.out = plan.streams.err = file.write;
        break;
    }
    plan.program = program;
    plan.working_dir = options.working_dir.string();
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    plan.argv = c_strings(argv_strings);
    auto env_strings = child_environment(options.env);
    plan.envp = c_strings(env_strings);

#if defined(__linux__)
    const pid_t pid = options.end_with_parent ? spawn_tied_to_us(plan) : spawn_posix(plan);
#else
    const pid_t pid = spawn_posix(plan);
#endif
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
            // A child that ends without reading all its input must not end us with
            // SIGPIPE: blocked on this thread alone, the write fails with EPIPE and the
            // signal is dropped when the thread ends.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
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

void ChildProcess::terminate() {
    std::lock_guard lock(mutex_);
    if (!reap_locked(false)) ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
    std::lock_guard lock(mutex_);
    if (!reap_locked(false)) ::kill(pid_, SIGKILL);
}

std::string find_program(const std::string& program) {
    if (program.empty()) return "";
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string_view folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        const auto colon = folders.find(':');
        const std::string folder(folders.substr(0, colon));
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return "";
        folders.remove_prefix(colon + 1);
    }
}

}  // namespace velno
