// What ChildProcess does the same way on every system: waiting without a limit, the
// captured output, and running a program to its end. Starting, waiting and stopping
// are in posix/child_process_posix.cpp and win32/child_process_win32.cpp.

#include "support/child_process.h"

namespace velno {

void ChildProcess::join_io() {
    if (writer_.joinable()) writer_.join();
    if (reader_.joinable()) reader_.join();
    if (error_reader_.joinable()) error_reader_.join();
}

int ChildProcess::wait() {
    for (;;) {
        if (auto status = wait_for(std::chrono::hours(1))) return *status;
    }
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
