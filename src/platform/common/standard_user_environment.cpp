#include "platform/common/standard_user_environment.h"

#include <cstdlib>

#include "platform/platform_error.h"

namespace velno {

std::filesystem::path StandardUserEnvironment::home_folder() {
#if defined(_WIN32)
    const char* home = std::getenv("USERPROFILE");
#else
    const char* home = std::getenv("HOME");
#endif
    return home && *home ? std::filesystem::path(home) : std::filesystem::path(".");
}

std::string StandardUserEnvironment::variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string StandardUserEnvironment::windows_ui_locale() {
    throw PlatformError("the Windows interface language is not available on this system");
}

std::vector<std::string> StandardUserEnvironment::macos_preferred_languages() {
    throw PlatformError("the macOS preferred languages are not available on this system");
}

}  // namespace velno
