#include "platform/posix/osascript_runner.h"

#include <csignal>

#include <fmt/format.h>

#include "support/child_process.h"

namespace velno {

OsascriptRunner::OsascriptRunner(std::string program) : program_(std::move(program)) {}

ScriptResult OsascriptRunner::run(const std::string& script, std::chrono::milliseconds limit) {
    auto options = ChildProcessOptions::capturing();
    options.separate_error = true;
    std::unique_ptr<ChildProcess> child;
    try {
        child = ChildProcess::start(program_, {"-e", script}, options);
    } catch (const ChildProcessError& e) {
        throw ScriptError(e.what());
    }
    const auto status = child->wait_for(limit);
    if (!status) {
        // The whole process group: a helper the script started would otherwise keep
        // the output pipes open and hold us past the limit.
        ::kill(-child->pid(), SIGKILL);
        child->kill();
        child->wait();
        throw ScriptError(fmt::format("{} did not finish within {:.1f} s", program_, limit.count() / 1000.0));
    }
    return {*status, child->output(), child->error_output()};
}

}  // namespace velno
