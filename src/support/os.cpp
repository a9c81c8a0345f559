#include "support/os.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#if !defined(_WIN32)
#include <sys/utsname.h>
#endif

namespace velno {
namespace {
// -1: no override.
std::atomic<int> g_override{-1};

std::mutex g_machine_mutex;
std::optional<std::string> g_machine_override;
}  // namespace

Os host_os() {
#if defined(_WIN32)
    return Os::Windows;
#elif defined(__APPLE__)
    return Os::MacOS;
#else
    return Os::Linux;
#endif
}

Os current_os() {
    const int o = g_override.load();
    return o < 0 ? host_os() : static_cast<Os>(o);
}

void set_os_override(std::optional<Os> os) { g_override = os ? static_cast<int>(*os) : -1; }

std::string system_name(Os os) {
    switch (os) {
    case Os::Windows: return "Windows";
    case Os::MacOS: return "Darwin";
    case Os::Linux: return "Linux";
    }
    return "Linux";
}

std::string current_machine_name() {
    {
        std::lock_guard lock(g_machine_mutex);
        if (g_machine_override) return *g_machine_override;
    }
#if defined(_WIN32)
    // What the system names the processor for programs ("AMD64", "x86", "ARM64").
    const char* architecture = std::getenv("PROCESSOR_ARCHITECTURE");
    return architecture && *architecture ? architecture : "unknown";
#else
    utsname info{};
    if (uname(&info) != 0) return "unknown";
    return info.machine;
#endif
}

void set_machine_name_override(std::optional<std::string> machine) {
    std::lock_guard lock(g_machine_mutex);
    g_machine_override = std::move(machine);
}

bool is_arm_machine(std::string_view machine) {
    const auto is = [&](std::string_view name) {
        return std::equal(machine.begin(), machine.end(), name.begin(), name.end(),
                          [](char a, char b) { return a == b || (a >= 'A' && a <= 'Z' && a - 'A' + 'a' == b); });
    };
    return is("arm64") || is("aarch64");
}

}  // namespace velno
