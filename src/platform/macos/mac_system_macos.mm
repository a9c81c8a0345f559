// The macOS services through AppKit, the accessibility API, Quartz event taps,
// AVFoundation and the Objective-C runtime. Built without ARC: handles kept beyond
// a call are retained and released explicitly.

#include "platform/macos/macos_services.h"

#import <AVFoundation/AVFoundation.h>
#import <AppKit/AppKit.h>
#import <ApplicationServices/ApplicationServices.h>
#include <objc/runtime.h>

#include <stdexcept>
#include <string>

namespace velno {
namespace {

CGEventRef pass_event_through(CGEventTapProxy, CGEventType, CGEventRef event, void*) { return event; }

BOOL accept_first_mouse(id, SEL, NSEvent*) { return YES; }

// Runs `body`, turning an Objective-C exception into a C++ one.
template <typename Body> auto objc_guarded(const char* what, Body body) -> decltype(body()) {
    @try {
        return body();
    } @catch (NSException* e) {
        throw std::runtime_error(std::string(what) + ": " + (e.reason ? e.reason.UTF8String : "unknown failure"));
    }
}

class NativeMacSystem : public MacSystem {
public:
    bool accessibility_trusted(bool prompt) override {
        const void* keys[] = {kAXTrustedCheckOptionPrompt};
        const void* values[] = {prompt ? kCFBooleanTrue : kCFBooleanFalse};
        CFDictionaryRef options = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                     &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        const bool trusted = AXIsProcessTrustedWithOptions(options);
        CFRelease(options);
        return trusted;
    }

    bool key_event_tap_allowed() override {
        CFMachPortRef tap = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionListenOnly,
                                             CGEventMaskBit(kCGEventKeyDown), pass_event_through, nullptr);
        if (!tap) return false;
        CGEventTapEnable(tap, false);
        CFMachPortInvalidate(tap);
        CFRelease(tap);
        return true;
    }

    MicrophoneAuthorization microphone_authorization() override {
        return objc_guarded("cannot read the microphone authorisation", [] {
            switch ([AVCaptureDevice authorizationStatusForMediaType:AVMediaTypeAudio]) {
            case AVAuthorizationStatusAuthorized: return MicrophoneAuthorization::Authorized;
            case AVAuthorizationStatusDenied: return MicrophoneAuthorization::Denied;
            case AVAuthorizationStatusRestricted: return MicrophoneAuthorization::Restricted;
            case AVAuthorizationStatusNotDetermined:
            default: return MicrophoneAuthorization::NotDetermined;
            }
        });
    }

    void request_microphone_authorization() override {
        objc_guarded("cannot ask for microphone access", [] {
            [AVCaptureDevice requestAccessForMediaType:AVMediaTypeAudio
                                     completionHandler:^(BOOL granted) {
                                         (void)granted;  // the next check reads the answer
                                     }];
            return 0;
        });
    }

    std::optional<RunningApp> frontmost_application() override {
        return objc_guarded("cannot ask for the frontmost application", []() -> std::optional<RunningApp> {
            NSRunningApplication* app = [[NSWorkspace sharedWorkspace] frontmostApplication];
            if (!app) return std::nullopt;
            RunningApp result;
            result.pid = app.processIdentifier;
            result.name = app.localizedName ? app.localizedName.UTF8String : "";
            result.native = std::shared_ptr<void>([app retain], [](void* p) { [static_cast<id>(p) release]; });
            return result;
        });
    }

    void activate_application(const RunningApp& app) override {
        auto* running = static_cast<NSRunningApplication*>(app.native.get());
        if (!running) throw std::runtime_error("no application handle");
        const bool activated = objc_guarded("cannot activate the application", [running] {
            return static_cast<bool>([running activateWithOptions:NSApplicationActivateIgnoringOtherApps]);
        });
        if (!activated) throw std::runtime_error("the system refused to activate it");
    }

    bool objc_runtime_available() override {
        return NSClassFromString(@"NSApplication") != nil && NSApp != nil;
    }

    std::vector<std::optional<std::string>> window_content_view_classes() override {
        return objc_guarded("cannot list the windows", [] {
            std::vector<std::optional<std::string>> classes;
            for (NSWindow* window in [NSApp windows]) {
                NSView* view = [window contentView];
                if (view) classes.emplace_back(class_getName([view class]));
                else classes.emplace_back(std::nullopt);
            }
            return classes;
        });
    }

    void make_class_accept_first_mouse(const std::string& class_name) override {
        Class cls = objc_getClass(class_name.c_str());
        if (!cls) throw std::runtime_error("no class named " + class_name);
        const SEL selector = @selector(acceptsFirstMouse:);
        Method inherited = class_getInstanceMethod([NSView class], selector);
        if (!inherited) throw std::runtime_error("NSView has no acceptsFirstMouse:");
        const IMP answer_yes = reinterpret_cast<IMP>(accept_first_mouse);
        // Adds the method where the class only inherits it, and replaces it where the
        // class has its own: either way a first click on an inactive window counts.
        class_replaceMethod(cls, selector, answer_yes, method_getTypeEncoding(inherited));
        if (class_getMethodImplementation(cls, selector) != answer_yes)
            throw std::runtime_error("the runtime did not take the new method");
    }
};

}  // namespace

std::shared_ptr<MacSystem> make_macos_system() { return std::make_shared<NativeMacSystem>(); }

}  // namespace velno
