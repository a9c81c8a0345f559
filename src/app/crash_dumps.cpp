#include "app/crash_dumps.h"

#include "platform/services.h"
#include "support/logger.h"

namespace velno {

void disable_crash_dumps_unless_allowed() {
    const auto services = platform_services();
    if (services->environment->variable(ALLOW_CORE_DUMPS_VARIABLE) == "1") return;
    try {
        services->crash_dumps->disable();
    } catch (const std::exception& e) {
        Logger("velno.app").warning("Could not turn off crash dumps: {}", e.what());
    }
}

}  // namespace velno
