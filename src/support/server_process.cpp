#include "support/server_process.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "support/atomic_file.h"
#include "support/child_process.h"
#include "support/logger.h"
#include "support/loopback_socket.h"
#include "support/port_listeners.h"
#include "support/unicode_text.h"

namespace velno {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

const Logger logger("velno.server");

constexpr auto PORT_PROBE_TIMEOUT = 500ms;
constexpr auto LEFT_BEHIND_GRACE = 5s;

struct PidNote {
    int server_pid = 0;
    int owner_pid = 0;
};

std::optional<PidNote> read_note(const fs::path& file) {
    const auto text = read_whole_file(file);
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    PidNote note;
    if (!(in >> note.server_pid >> note.owner_pid)) return std::nullopt;
    return note;
}

void write_note(const fs::path& file, int server_pid) {
    std::string error;
    if (!write_file_atomically(file, std::to_string(server_pid) + " " + std::to_string(this_process_id()) + "\n",
                               &error))
        logger.warning("Could not note the server process: {}", error);
}

void forget_note(const fs::path& file, int server_pid) {
    const auto note = read_note(file);
    if (!note || note->server_pid != server_pid) return;
    std::error_code ec;
    fs::remove(file, ec);
}

bool runs(int pid, const fs::path& executable) {
    const auto running = process_executable(pid);
    if (!running) return false;
    std::error_code ec;
    return fs::weakly_canonical(*running, ec) == fs::weakly_canonical(executable, ec);
}

// Something answers on the port already. A server of ours that a run which did not
// end cleanly left behind is ended; otherwise the server about to start would fail to
// listen while the other one answered in its place.
void take_over_port(const ServerLaunch& launch) {
    if (!port_accepts(launch.port, PORT_PROBE_TIMEOUT)) return;
    if (const auto stale = read_note(launch.pid_file)) {
        if (stale->server_pid > 0 && process_gone(stale->owner_pid) && runs(stale->server_pid, launch.executable)) {
            logger.warning("Stopping a {} an earlier run left behind (pid {})",
                           utf8_file_name(launch.executable), stale->server_pid);
            end_process(stale->server_pid, LEFT_BEHIND_GRACE);
            std::error_code ec;
            fs::remove(launch.pid_file, ec);
            for (int i = 0; i < 50 && port_accepts(launch.port, PORT_PROBE_TIMEOUT); ++i)
                std::this_thread::sleep_for(100ms);
        }
    }
    if (port_accepts(launch.port, PORT_PROBE_TIMEOUT)) throw InstallError(port_in_use_message(launch.port));
}

// How much the progress paths hold now: the sizes of the files, those below the
// folders included. Links are not followed (a download's snapshot links to its blob).
std::uintmax_t progress_mark(const std::vector<fs::path>& paths) {
    std::uintmax_t total = 0;
    const auto add = [&total](const fs::directory_entry& entry) {
        std::error_code ec;
        if (entry.is_regular_file(ec) && !entry.is_symlink(ec)) total += entry.file_size(ec) + 1;
    };
    for (const auto& path : paths) {
        std::error_code ec;
        const fs::directory_entry top(path, ec);
        if (ec) continue;
        if (!top.is_directory(ec)) {
            add(top);
            continue;
        }
        for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) add(*it);
    }
    return total;
}

}  // namespace

std::string port_in_use_message(int port) { return "Port " + std::to_string(port) + " is in use by another program"; }

bool port_accepts(int port, std::chrono::milliseconds limit) {
    try {
        LoopbackSocket::connect(port, limit);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

std::unique_ptr<ServerProcess> ServerProcess::start(const ServerLaunch& launch) {
    take_over_port(launch);
    ChildProcessOptions options;
    options.working_dir = launch.working_dir;
    if (!launch.log_file.empty()) {
        options.output = ChildProcessOptions::Output::File;
        options.output_file = launch.log_file;
    }
    options.env = launch.env;
    // A server that outlived us would hold the port and its model's memory.
    options.end_with_parent = true;
    std::unique_ptr<ServerProcess> server(new ServerProcess);
    server->launch_ = launch;
    try {
        server->child_ = ChildProcess::start(utf8_path(launch.executable), launch.args, options);
    } catch (const ChildProcessError& e) {
        throw InstallError("Could not start " + utf8_file_name(launch.executable) + ": " + e.what());
    }
    write_note(launch.pid_file, server->child_->pid());
    return server;
}

ServerProcess::~ServerProcess() {
    if (!child_) return;  // its program never started
    try {
        stop(LEFT_BEHIND_GRACE);
    } catch (...) {
    }
}

int ServerProcess::pid() const { return child_->pid(); }

std::optional<int> ServerProcess::exit_status() { return child_->wait_for(0ms); }

bool ServerProcess::holds_its_port() {
    if (exit_status()) return false;
    return listens_alone(child_->pid(), launch_.port).value_or(true);
}

std::string ServerProcess::last_words(std::size_t max_lines) const {
    if (launch_.log_file.empty()) return {};
    std::ifstream in(launch_.log_file, std::ios::binary);
    if (!in) return {};
    // Only the end matters; a server that ran for long wrote much more.
    constexpr std::streamoff TAIL_BYTES = 4096;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff from = size > TAIL_BYTES ? size - TAIL_BYTES : 0;
    in.seekg(from);
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    tail.resize(static_cast<std::size_t>(in.gcount()));
    std::vector<std::string> lines;
    std::istringstream text(tail);
    for (std::string line; std::getline(text, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    // A cut-off first line is no line.
    if (from > 0 && !lines.empty()) lines.erase(lines.begin());
    if (lines.size() > max_lines) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(max_lines));
    std::string words;
    for (const auto& line : lines) words += (words.empty() ? "" : "\n") + line;
    return words;
}

std::string ServerProcess::exited_during_start() {
    const std::string program = utf8_path(launch_.executable.stem());
    const std::string status = std::to_string(exit_status().value_or(-1));
    if (const auto words = last_words(); !words.empty())
        logger.error("The last words of {} (from {}):\n{}", program, utf8_path(launch_.log_file), words);
    return program + " exited unexpectedly during startup (exit code " + status + ")";
}

ServerProcess::Readiness ServerProcess::wait_until_ready(const std::function<bool()>& answers,
                                                         std::chrono::milliseconds limit,
                                                         const std::function<bool()>& cancelled,
                                                         const std::function<void(std::chrono::milliseconds)>& pause) {
    // A first start may download a model for longer than any limit: the limit is for
    // a server that shows no progress, and a download that stalls is one.
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::uintmax_t mark = progress_mark(launch_.progress_paths);
    // The answer must come from our child, not from something that took the port
    // while it was starting: it counts only while the child still runs and alone
    // listens there.
    auto ended = [&]() -> std::optional<Readiness> {
        // A stop that ended the child is no failure of the program.
        if (cancelled && cancelled()) return Readiness::Cancelled;
        if (exit_status()) return Readiness::Exited;
        return std::nullopt;
    };
    for (;;) {
        if (auto why = ended()) return *why;
        if (port_accepts(launch_.port, PORT_PROBE_TIMEOUT) && answers()) {
            if (auto why = ended()) return *why;
            return holds_its_port() ? Readiness::Ready : Readiness::PortTaken;
        }
        const auto now = std::chrono::steady_clock::now();
        if (const std::uintmax_t seen = progress_mark(launch_.progress_paths); seen != mark) {
            mark = seen;
            deadline = now + limit;
        }
        if (now >= deadline) return Readiness::TimedOut;
        pause(1s);
    }
}

void ServerProcess::stop(std::chrono::milliseconds grace) {
    if (!child_->wait_for(0ms)) {
        child_->terminate();
        if (!child_->wait_for(grace)) {
            child_->kill();
            // Reaped, so the port is free once stop returns.
            child_->wait_for(grace);
        }
    }
    forget_note(launch_.pid_file, child_->pid());
}

}  // namespace velno
