#include "platform/simulated/simulated_process_launcher.h"

#include <stdexcept>

namespace velno {

std::filesystem::path SimulatedProcessLauncher::executable_path() {
    if (executable_failure) throw std::runtime_error(*executable_failure);
    return executable;
}

void SimulatedProcessLauncher::start_detached(const std::string& program, const std::vector<std::string>& args,
                                              const std::map<std::string, std::string>& env) {
    starts.push_back({program, args, env});
    if (start_failure) throw std::runtime_error(*start_failure);
}

void SimulatedProcessLauncher::open_address(const std::string& url) {
    opened_addresses.push_back(url);
    check_openable_address(url);
    if (open_failure) throw std::runtime_error(*open_failure);
}

}  // namespace velno
