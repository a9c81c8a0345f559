#include "support/os.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#if defined(_WIN32)
#include "support/win32/windows_text.h"
#else
#include <sys/utsname.h>
#endif

namespace velno {
namespace {
// -1: no override.
std::atomic<int> g_override{-1};

std::mutex g_machine_mutex;
std::optional<std::string> g_machine_override;

#if defined(_WIN32)
// The machine Windows itself runs on, as Windows names it ("AMD64", "ARM64", "x86"),
// which for an x64 program emulated on ARM64 Windows is ARM64: the assets to download
// are those of the machine, not of this program's build.
std::string windows_machine_name() {
    USHORT process_machine = 0, native_machine = 0;
    // IsWow64Process2 exists from Windows 10 1709 on; earlier ones only run x86 and x64.
    using IsWow64Process2Call = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    const auto is_wow64_process2 = reinterpret_cast<IsWow64Process2Call>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process2")));
    if (is_wow64_process2 && is_wow64_process2(GetCurrentProcess(), &process_machine, &native_machine)) {
        switch (native_machine) {
        case IMAGE_FILE_MACHINE_AMD64: return "AMD64";
        case IMAGE_FILE_MACHINE_ARM64: return "ARM64";
        case IMAGE_FILE_MACHINE_I386: return "x86";
        default: break;
        }
    }
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return "AMD64";
    case PROCESSOR_ARCHITECTURE_ARM64: return "ARM64";
    case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
    default: return "unknown";
    }
}
#endif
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
    return windows_machine_name();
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
