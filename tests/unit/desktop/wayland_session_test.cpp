#include "desktop/wayland_session.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_home.h"

namespace velno {
namespace {

TEST(WaylandSession, IsToldByEitherVariable) {
    struct Case {
        std::optional<std::string> wayland_display;
        std::optional<std::string> session_type;
        bool wayland;
    } const cases[] = {
        {std::nullopt, std::nullopt, false},
        {std::nullopt, "x11", false},
        {"", "x11", false},
        {"wayland-0", std::nullopt, true},
        {"wayland-0", "x11", true},  // XWayland inside a nested Wayland compositor
        {std::nullopt, "wayland", true},
        {std::nullopt, "Wayland", true},
        {std::nullopt, "tty", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wayland_display.value_or("(unset)") + " / " + c.session_type.value_or("(unset)"));
        testing::ScopedEnv display("WAYLAND_DISPLAY", c.wayland_display);
        testing::ScopedEnv type("XDG_SESSION_TYPE", c.session_type);
        EXPECT_EQ(in_wayland_session(), c.wayland);
    }
}

}  // namespace
}  // namespace velno
