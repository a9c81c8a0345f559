#include "support/os.h"

#include <atomic>

namespace velno {
namespace {
// -1: no override.
std::atomic<int> g_override{-1};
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

}  // namespace velno
