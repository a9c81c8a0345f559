#include "platform/process_launcher.h"

#include "support/replaceable_service.h"

namespace velno {
namespace {

ReplaceableService<ProcessLauncher> g_launcher(make_native_process_launcher);

}  // namespace

std::shared_ptr<ProcessLauncher> process_launcher() { return g_launcher.get(); }

void set_process_launcher(std::shared_ptr<ProcessLauncher> launcher) { g_launcher.set(std::move(launcher)); }

}  // namespace velno
