#include "desktop/wayland_session.h"

#include "platform/services.h"
#include "support/unicode_text.h"

namespace velno {

bool in_wayland_session() {
    UserEnvironment& environment = *platform_services()->environment;
    return !environment.variable("WAYLAND_DISPLAY").empty() ||
           ascii_lower(environment.variable("XDG_SESSION_TYPE")) == "wayland";
}

}  // namespace velno
