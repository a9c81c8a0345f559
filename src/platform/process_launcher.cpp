/*
 * Screens an address by its first character, throwing fixed texts that never quote it.
 */
#include "platform/process_launcher.h"

#include "platform/platform_error.h"

namespace velno {

void check_openable_address(const std::string& url) {
    // Comes first because front() is undefined on an empty string.
    if (url.empty()) throw PlatformError("no address to open");
    if (url.front() == '-') throw PlatformError("an address starting with '-' would be read as an option");
}

}  // namespace velno
