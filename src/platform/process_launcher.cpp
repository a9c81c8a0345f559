#include "platform/process_launcher.h"

#include <mutex>

namespace velno {
namespace {

std::mutex g_mutex;
std::shared_ptr<ProcessLauncher> g_launcher;

}  // namespace

std::shared_ptr<ProcessLauncher> process_launcher() {
    std::lock_guard lock(g_mutex);
    if (!g_launcher) g_launcher = make_native_process_launcher();
    return g_launcher;
}

void set_process_launcher(std::shared_ptr<ProcessLauncher> launcher) {
    std::lock_guard lock(g_mutex);
    g_launcher = std::move(launcher);
}

}  // namespace velno
