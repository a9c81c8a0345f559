#pragma once
// macOS services for tests: each answer is a field the test sets, and each request
// is recorded.

#include <set>

#include "platform/mac_system.h"

namespace velno {

class SimulatedMacSystem : public MacSystem {
public:
    bool trusted_for_accessibility = false;
    std::vector<bool> accessibility_checks;  // the prompt flag of each check

    bool tap_allowed = false;
    int tap_attempts = 0;

    MicrophoneAuthorization microphone = MicrophoneAuthorization::NotDetermined;
    int microphone_requests = 0;

    std::optional<RunningApp> frontmost;
    bool frontmost_fails = false;
    bool activation_fails = false;
    std::vector<int> activated_pids;  // pids handed to activate_application, in order

    bool runtime_available = true;
    std::vector<std::optional<std::string>> window_views;  // each window's content view class
    std::set<std::string> classes_that_fail;
    std::vector<std::string> patched_classes;  // in order, failed attempts excluded
    int window_listings = 0;

    bool accessibility_trusted(bool prompt) override;
    bool key_event_tap_allowed() override;
    MicrophoneAuthorization microphone_authorization() override { return microphone; }
    void request_microphone_authorization() override { ++microphone_requests; }
    std::optional<RunningApp> frontmost_application() override;
    void activate_application(const RunningApp& app) override;
    bool objc_runtime_available() override { return runtime_available; }
    std::vector<std::optional<std::string>> window_content_view_classes() override;
    void make_class_accept_first_mouse(const std::string& class_name) override;
};

}  // namespace velno
