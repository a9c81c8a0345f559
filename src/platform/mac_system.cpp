#include "platform/mac_system.h"

#include <stdexcept>

#include "support/replaceable_service.h"

namespace velno {
namespace {

#if !defined(__APPLE__)
// Nothing here is ever reached on purpose: every caller checks for macOS first.
class NoMacSystem : public MacSystem {
public:
    bool accessibility_trusted(bool) override { fail(); }
    bool key_event_tap_allowed() override { fail(); }
    MicrophoneAuthorization microphone_authorization() override { fail(); }
    void request_microphone_authorization() override { fail(); }
    std::optional<RunningApp> frontmost_application() override { fail(); }
    void activate_application(const RunningApp&) override { fail(); }
    bool objc_runtime_available() override { return false; }
    std::vector<std::optional<std::string>> window_content_view_classes() override { return {}; }
    void make_class_accept_first_mouse(const std::string&) override { fail(); }

private:
    [[noreturn]] static void fail() { throw std::runtime_error("macOS services do not exist on this system"); }
};
#endif

}  // namespace

#if !defined(__APPLE__)
std::shared_ptr<MacSystem> make_native_mac_system() { return std::make_shared<NoMacSystem>(); }
#endif

namespace {
ReplaceableService<MacSystem> g_system(make_native_mac_system);
}  // namespace

std::shared_ptr<MacSystem> mac_system() { return g_system.get(); }

void set_mac_system(std::shared_ptr<MacSystem> system) { g_system.set(std::move(system)); }

}  // namespace velno
