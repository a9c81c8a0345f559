#include "platform/simulated/simulated_mac_system.h"

#include <stdexcept>

namespace velno {

bool SimulatedMacSystem::accessibility_trusted(bool prompt) {
    accessibility_checks.push_back(prompt);
    return trusted_for_accessibility;
}

bool SimulatedMacSystem::key_event_tap_allowed() {
    ++tap_attempts;
    return tap_allowed;
}

std::optional<RunningApp> SimulatedMacSystem::frontmost_application() {
    if (frontmost_fails) throw std::runtime_error("the workspace did not answer");
    return frontmost;
}

void SimulatedMacSystem::activate_application(const RunningApp& app) {
    if (activation_fails) throw std::runtime_error("the application has ended");
    activated_pids.push_back(app.pid);
}

std::vector<std::optional<std::string>> SimulatedMacSystem::window_content_view_classes() {
    ++window_listings;
    return window_views;
}

void SimulatedMacSystem::make_class_accept_first_mouse(const std::string& class_name) {
    if (classes_that_fail.count(class_name)) throw std::runtime_error("class_replaceMethod refused");
    patched_classes.push_back(class_name);
}

}  // namespace velno
