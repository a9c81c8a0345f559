// The user's environment on macOS: the interface languages from the user's ordered
// preferences.

#include "platform/macos/macos_services.h"

#include <CoreFoundation/CoreFoundation.h>

#include "platform/common/standard_user_environment.h"

namespace velno {
namespace {

class MacUserEnvironment final : public StandardUserEnvironment {
public:
    std::vector<std::string> macos_preferred_languages() override {
        std::vector<std::string> out;
        CFArrayRef langs = CFLocaleCopyPreferredLanguages();
        if (!langs) return out;
        for (CFIndex i = 0; i < CFArrayGetCount(langs); ++i) {
            auto tag = static_cast<CFStringRef>(CFArrayGetValueAtIndex(langs, i));
            char buf[64];
            if (CFStringGetCString(tag, buf, sizeof buf, kCFStringEncodingUTF8)) out.emplace_back(buf);
        }
        CFRelease(langs);
        return out;
    }
};

}  // namespace

std::shared_ptr<UserEnvironment> make_macos_user_environment() { return std::make_shared<MacUserEnvironment>(); }

}  // namespace velno
