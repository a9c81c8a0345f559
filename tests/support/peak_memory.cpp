#include "support/peak_memory.h"

#include <fstream>
#include <sstream>
#include <string>

namespace velno::testing {
namespace {

// A "Name:   1234 kB" line of /proc/self/status, in bytes.
std::uint64_t status_value(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) != 0) continue;
        std::istringstream fields(line.substr(name.size() + 1));
        std::uint64_t kib = 0;
        fields >> kib;
        return kib * 1024;
    }
    return 0;
}

}  // namespace

bool reset_peak_memory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

std::uint64_t peak_memory() { return status_value("VmHWM"); }

std::uint64_t resident_memory() { return status_value("VmRSS"); }

std::uint64_t peak_growth(const std::function<void()>& work) {
    reset_peak_memory();
    const std::uint64_t before = resident_memory();
    work();
    const std::uint64_t peak = peak_memory();
    return peak > before ? peak - before : 0;
}

}  // namespace velno::testing
