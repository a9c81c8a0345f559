#pragma once
// Small macOS aids other parts call: the permission checks and consent prompts for
// Accessibility, Input Monitoring and the microphone; remembering and re-activating
// the application the user dictates into; and letting the program's windows take
// the first mouse click while the program is not the active application. Called on
// macOS only.

#include <optional>
#include <set>
#include <string>

#include "platform/mac_system.h"

class QObject;

namespace velno {

// System Settings, Privacy & Security, at the named pane.
inline constexpr const char* INPUT_MONITORING_SETTINGS_URL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";
inline constexpr const char* MICROPHONE_SETTINGS_URL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";

// Whether the program is trusted for accessibility. With `prompt` the system shows
// its consent dialog and lists the program in the settings; without it the check is
// silent, as repeated checks need.
bool check_accessibility(bool prompt);
// Whether the program may observe key events: there is no status call, so this tries
// to create a real (never enabled) event tap. The first attempt makes the system ask
// the user.
bool check_input_monitoring();
void open_input_monitoring_settings();
bool check_microphone();
// Asks for microphone access while the user has never answered; otherwise opens the
// Microphone settings, since macOS asks only once per application.
void request_microphone_access();

// The frontmost application, absent on failure ("Failed to get frontmost app").
std::optional<RunningApp> get_frontmost_app();
// Gives `app` the keyboard focus back; nothing for absent. UI thread only.
void activate_app(const std::optional<RunningApp>& app);

// Makes a first click on an inactive window of the program act as a click: 200 ms
// after the call and then every 2 s, each new content-view class of the toolkit gets
// an acceptsFirstMouse: that answers YES. The timers live as long as `root`. UI
// thread only.
void patch_accepts_first_mouse(QObject* root);

inline constexpr int FIRST_CLICK_FIRST_PASS_MS = 200;
inline constexpr int FIRST_CLICK_PASS_INTERVAL_MS = 2000;
// The toolkit's own content-view classes; AppKit's classes are never touched.
inline constexpr const char* TOOLKIT_VIEW_CLASS_PREFIX = "QNSView";

// One pass of the first-click patch over every window of the application.
class FirstClickPatcher {
public:
    explicit FirstClickPatcher(std::shared_ptr<MacSystem> mac) : mac_(std::move(mac)) {}
    void run_pass();

private:
    std::shared_ptr<MacSystem> mac_;
    std::set<std::string> handled_;
};

}  // namespace velno
