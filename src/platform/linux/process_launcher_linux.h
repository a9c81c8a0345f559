#pragma once
// The running program's executable and arguments as Linux's /proc shows them, and
// detached starts through fork and exec, addresses through xdg-open.

#include "platform/process_launcher.h"

namespace velno {

class LinuxProcessLauncher : public ProcessLauncher {
public:
    std::filesystem::path executable_path() override;
    std::vector<std::string> arguments() override;
    void start_detached(const std::string& program, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env = {}) override;
    void open_address(const std::string& url) override;
};

// The arguments in the contents of a /proc/<pid>/cmdline file (NUL-terminated
// strings), without the program name.
std::vector<std::string> arguments_from_cmdline(const std::string& cmdline);

}  // namespace velno
