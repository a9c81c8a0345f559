#include "platform/linux/process_launcher_linux.h"

#include <stdexcept>

#include "platform/posix/detached_start.h"
#include "support/atomic_file.h"

namespace velno {

std::filesystem::path LinuxProcessLauncher::executable_path() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

std::vector<std::string> LinuxProcessLauncher::arguments() {
    std::string error;
    const auto cmdline = read_whole_file("/proc/self/cmdline", &error);
    if (!cmdline) throw std::runtime_error("cannot read this process's arguments: " + error);
    return arguments_from_cmdline(*cmdline);
}

void LinuxProcessLauncher::start_detached(const std::string& program, const std::vector<std::string>& args,
                                          const std::map<std::string, std::string>& env) {
    start_detached_posix(program, args, env);
}

// xdg-open rather than a desktop's own opener: it picks that opener itself, and
// whatever it starts inherits the environment it was given here.
void LinuxProcessLauncher::open_address(const std::string& url) {
    check_openable_address(url);
    start_detached_posix("xdg-open", {url}, {});
}

std::vector<std::string> arguments_from_cmdline(const std::string& cmdline) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < cmdline.size()) {
        size_t end = cmdline.find('\0', start);
        if (end == std::string::npos) end = cmdline.size();
        parts.push_back(cmdline.substr(start, end - start));
        start = end + 1;
    }
    if (!parts.empty()) parts.erase(parts.begin());
    return parts;
}

}  // namespace velno
