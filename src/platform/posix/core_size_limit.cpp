/*
 * Turns core dumps off by lowering the process's soft RLIMIT_CORE to 0 behind the CrashDumps
 * interface; a failure of either system call becomes a PlatformError.
 */
#include "platform/posix/core_size_limit.h"

#include <cerrno>
#include <cstring>
#include <sys/resource.h>

#include "platform/platform_error.h"

namespace velno {
namespace {

class CoreSizeLimit final : public CrashDumps {
public:
    void disable() override {
        rlimit limit{};
        if (::getrlimit(RLIMIT_CORE, &limit) != 0)
            throw PlatformError(std::string("cannot read the core size limit: ") + std::strerror(errno));
        // Only this field changes: setrlimit writes both, so the hard limit read above goes back
        // unaltered.
        limit.rlim_cur = 0;
        if (::setrlimit(RLIMIT_CORE, &limit) != 0)
            throw PlatformError(std::string("cannot set the core size limit: ") + std::strerror(errno));
    }
};

}  // namespace

std::shared_ptr<CrashDumps> make_core_size_limit() { return std::make_shared<CoreSizeLimit>(); }

}  // namespace velno
