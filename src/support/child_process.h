#pragma once
// A child process that any thread may start and any other may stop or wait for.
// (QProcess is bound to the thread that made it, which our workers cannot use.)

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// What callers of child processes also ask of processes that are not their own.
#include "support/other_processes.h"

namespace velno {

class ChildProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ChildProcessOptions {
    enum class Output { Discard, Capture, Inherit, File };
    std::filesystem::path working_dir;           // empty: the caller's
    Output output = Output::Discard;             // standard output and error together
    // With Output::File: the file that receives them, emptied first.
    std::filesystem::path output_file;
    // With Output::Capture: keep standard error apart, in error_output(), so a
    // program's answer is not mixed with its complaints.
    bool separate_error = false;
    std::optional<std::string> input;            // written to standard input, then closed
    std::map<std::string, std::string> env;      // added to (or replacing in) this process's environment
    // The child ends with us however we end, a crash or kill -9 included (Linux: it
    // gets SIGTERM; Windows: a job object kills it, and whatever it started). For
    // servers we own, which must never outlive the program.
    bool end_with_parent = false;

    // Options that collect the child's output for the caller.
    static ChildProcessOptions capturing() {
        ChildProcessOptions options;
        options.output = Output::Capture;
        return options;
    }
};

class ChildProcess {
public:
    // Starts `program` (a path, or a name looked up in PATH) with `args`. Throws
    // ChildProcessError when it cannot be started.
    static std::unique_ptr<ChildProcess> start(const std::string& program, const std::vector<std::string>& args,
                                               const ChildProcessOptions& options = {});
    ~ChildProcess();  // kills and reaps a child that still runs

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    bool running();
    // The exit status once the child has ended within `limit`, else absent. A child
    // ended by a signal reports 128 + the signal number; on Windows, a child ended by
    // terminate() or kill() reports the same numbers as there.
    std::optional<int> wait_for(std::chrono::milliseconds limit);
    int wait();
    // Asks politely (SIGTERM). Windows has no request a program without windows must
    // heed: the child is ended at once there.
    void terminate();
    void kill();  // SIGKILL; TerminateProcess on Windows
    // Captured output so far (Output::Capture); complete once the child has ended.
    std::string output();
    // Captured standard error (Output::Capture with separate_error).
    std::string error_output();

private:
    ChildProcess() = default;
    bool reap_locked(bool block);
    void join_io();

    int pid_ = -1;
#if defined(_WIN32)
    void* process_ = nullptr;  // the child's process HANDLE, ours until we are destroyed
#else
    int exit_fd_ = -1;  // a pidfd where the system has them
#endif
    std::mutex mutex_;
    std::optional<int> exit_status_;
    std::mutex output_mutex_;
    std::string output_;
    std::string error_output_;
    std::thread reader_;
    std::thread error_reader_;
    std::thread writer_;
};

// Runs a program to its end (or until `limit`, when it is killed) and returns its
// exit status and captured output.
struct ChildResult {
    int status = -1;
    bool timed_out = false;
    std::string output;
    std::string error_output;  // with separate_error
};
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds limit, ChildProcessOptions options = {});

// `program` itself when it names a path, else its first executable match in PATH;
// empty when there is none. On Windows a name without an extension is looked for
// with ".exe", the one CreateProcess would add.
std::string find_program(const std::string& program);

}  // namespace velno
