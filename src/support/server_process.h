#pragma once
// A local server program the program owns (llama-server, whisper-server): started on
// a loopback port and tied to this process's life, noted in a file beside it so a
// later run can tell a server that an ended run left behind from somebody else's,
// waited for until it answers, and stopped with a polite request first and a kill
// after a grace period.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/release_install.h"

namespace velno {

class ChildProcess;

// Whether something accepts TCP connections on 127.0.0.1:`port` within `limit`.
bool port_accepts(int port, std::chrono::milliseconds limit);
// "Port <n> is in use by another program": why a server of ours cannot serve there.
std::string port_in_use_message(int port);

struct ServerLaunch {
    std::filesystem::path executable;
    std::vector<std::string> args;
    std::filesystem::path working_dir;
    std::map<std::string, std::string> env;  // added to this process's environment
    int port = 0;                            // where it listens, on 127.0.0.1
    // Notes "<server pid> <owner pid>" while the server runs.
    std::filesystem::path pid_file;
    // Receives what the server prints, replacing the last start's; empty discards it.
    std::filesystem::path log_file;
    // Files or folders that grow while a server that has not answered yet is still at
    // work (a model it downloads, its log): the start limit counts from their last
    // change. Folders count with everything below them.
    std::vector<std::filesystem::path> progress_paths;
};

class ServerProcess {
public:
    // Frees `launch.port` of a server that a run of ours left behind (the program
    // `launch.executable`, whose owner has ended) and starts the server with its
    // output in `launch.log_file`. Throws InstallError when something else holds the port
    // ("Port <n> is in use by another program") or the program will not start.
    static std::unique_ptr<ServerProcess> start(const ServerLaunch& launch);
    // Stops the server if it still runs.
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int pid() const;
    // Its exit status once it has ended, absent while it runs.
    std::optional<int> exit_status();
    // Whether it still runs and is what answers on its port: nothing else listens
    // there, neither a program that took the port after it ended nor one beside it.
    // Where the system does not say who listens, running is all that can be asked.
    bool holds_its_port();
    // The last lines (at most `max_lines`) of its log, to say why it ended; empty
    // without a log.
    std::string last_words(std::size_t max_lines = 8) const;
    // After wait_until_ready said Exited: logs its last words and returns
    // "<program> exited unexpectedly during startup (exit code <n>)".
    std::string exited_during_start();

    // PortTaken: what answered was another program on the port, or one beside ours.
    enum class Readiness { Ready, Exited, Cancelled, TimedOut, PortTaken };
    // Asks `answers` every second (after checking that the port accepts) until it
    // says yes, the server ends, `cancelled` says so or `limit` passes without the
    // launch's progress paths changing. `pause` waits between two rounds and may
    // return early when the caller is cancelled.
    Readiness wait_until_ready(const std::function<bool()>& answers, std::chrono::milliseconds limit,
                               const std::function<bool()>& cancelled,
                               const std::function<void(std::chrono::milliseconds)>& pause);

    // Asks it to end, kills it when it has not after `grace`, and forgets the note.
    // Any thread; harmless when it has ended already.
    void stop(std::chrono::milliseconds grace);

private:
    ServerProcess() = default;

    std::shared_ptr<ChildProcess> child_;
    ServerLaunch launch_;
};

}  // namespace velno
