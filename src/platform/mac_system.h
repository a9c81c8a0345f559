#pragma once
// The macOS services behind the permission checks, the focus hand-over during
// dictation and the first-click fix. The real implementation talks to AppKit, the
// accessibility API, Quartz event taps and AVFoundation; elsewhere every call fails.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velno {

// A running application, as remembered to give it the focus back later.
struct RunningApp {
    int pid = 0;
    std::string name;
    std::shared_ptr<void> native;  // the system's own handle, kept alive while remembered
};

enum class MicrophoneAuthorization { NotDetermined, Restricted, Denied, Authorized };

class MacSystem {
public:
    virtual ~MacSystem() = default;

    // AXIsProcessTrustedWithOptions with kAXTrustedCheckOptionPrompt set to `prompt`.
    virtual bool accessibility_trusted(bool prompt) = 0;
    // Whether a listen-only session event tap for key-down events can be created;
    // the tap is never enabled and is released at once.
    virtual bool key_event_tap_allowed() = 0;
    // AVCaptureDevice's authorisation status for audio.
    virtual MicrophoneAuthorization microphone_authorization() = 0;
    // Asks AVCaptureDevice for audio access; the answer is not awaited.
    virtual void request_microphone_authorization() = 0;

    // NSWorkspace's frontmost application, absent when there is none. Throws on failure.
    virtual std::optional<RunningApp> frontmost_application() = 0;
    // Activates `app`, ignoring other applications. Throws on failure.
    virtual void activate_application(const RunningApp& app) = 0;

    // Whether the Objective-C runtime and AppKit can be reached.
    virtual bool objc_runtime_available() = 0;
    // The class name of each application window's content view, absent for a window
    // without one.
    virtual std::vector<std::optional<std::string>> window_content_view_classes() = 0;
    // Gives the view class an acceptsFirstMouse: that answers YES for every event.
    // Throws on failure.
    virtual void make_class_accept_first_mouse(const std::string& class_name) = 0;
};

}  // namespace velno
