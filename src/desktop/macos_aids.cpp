#include "desktop/macos_aids.h"

#include <QObject>
#include <QTimer>

#include <fmt/format.h>

#include "platform/services.h"
#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.platform");

std::string describe(const RunningApp& app) { return fmt::format("<{} pid={}>", app.name, app.pid); }

}  // namespace

bool check_accessibility(bool prompt) { return platform_services()->mac->accessibility_trusted(prompt); }

bool check_input_monitoring() { return platform_services()->mac->key_event_tap_allowed(); }

void open_input_monitoring_settings() { platform_services()->launcher->start_detached("open", {INPUT_MONITORING_SETTINGS_URL}); }

bool check_microphone() { return platform_services()->mac->microphone_authorization() == MicrophoneAuthorization::Authorized; }

void request_microphone_access() {
    const auto mac = platform_services()->mac;
    if (mac->microphone_authorization() == MicrophoneAuthorization::NotDetermined) {
        mac->request_microphone_authorization();
        return;
    }
    platform_services()->launcher->start_detached("open", {MICROPHONE_SETTINGS_URL});
}

std::optional<RunningApp> get_frontmost_app() {
    try {
        return platform_services()->mac->frontmost_application();
    } catch (...) {
        logger.exception("Failed to get frontmost app");
        return std::nullopt;
    }
}

void activate_app(const std::optional<RunningApp>& app) {
    if (!app) return;
    try {
        platform_services()->mac->activate_application(*app);
    } catch (...) {
        logger.exception(fmt::format("Failed to re-activate app {}", describe(*app)));
    }
}

void FirstClickPatcher::run_pass() {
    std::vector<std::optional<std::string>> classes;
    try {
        classes = mac_->window_content_view_classes();
    } catch (...) {
        logger.exception("Failed to list the windows for the first-click patch");
        return;
    }
    std::set<std::string> failed_this_pass;
    for (const auto& cls : classes) {
        if (!cls || handled_.count(*cls) || failed_this_pass.count(*cls)) continue;
        if (!cls->starts_with(TOOLKIT_VIEW_CLASS_PREFIX)) continue;
        try {
            mac_->make_class_accept_first_mouse(*cls);
            handled_.insert(*cls);
            logger.info("Patched acceptsFirstMouse: on {}", *cls);
        } catch (...) {
            failed_this_pass.insert(*cls);  // tried again at the next pass
            logger.exception(fmt::format("Failed to patch acceptsFirstMouse: on {}", *cls));
        }
    }
}

void patch_accepts_first_mouse(QObject* root) {
    const auto mac = platform_services()->mac;
    if (!mac->objc_runtime_available()) {
        logger.info("AppKit is not reachable; skipping the acceptsFirstMouse: patch");
        return;
    }
    // Windows and view classes made later (popups, modals) are caught by the
    // repeated pass.
    const auto patcher = std::make_shared<FirstClickPatcher>(mac);
    auto* repeat = new QTimer(root);
    repeat->setInterval(FIRST_CLICK_PASS_INTERVAL_MS);
    QObject::connect(repeat, &QTimer::timeout, repeat, [patcher] { patcher->run_pass(); });
    QTimer::singleShot(FIRST_CLICK_FIRST_PASS_MS, repeat, [patcher, repeat] {
        patcher->run_pass();
        repeat->start();
    });
}

}  // namespace velno
