#include "support/other_processes.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

namespace velno {

int this_process_id() { return static_cast<int>(::getpid()); }

std::optional<std::filesystem::path> process_executable(int pid) {
    std::error_code ec;
    std::string target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    if (ec || target.empty()) return std::nullopt;
    // A program replaced on disk since it started (an update) still names its file.
    constexpr std::string_view deleted = " (deleted)";
    if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
    return std::filesystem::path(target);
}

bool process_gone(int pid) {
    if (pid <= 0) return true;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    // The third field of /proc/<pid>/stat is the state; Z is a zombie.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool end_process(int pid, std::chrono::milliseconds grace) {
    if (process_gone(pid)) return true;
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (process_gone(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    for (int i = 0; i < 100 && !process_gone(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return process_gone(pid);
}

}  // namespace velno
