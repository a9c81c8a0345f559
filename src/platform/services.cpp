#include "platform/services.h"

#include <mutex>

namespace velno {
namespace {

std::mutex g_mutex;
std::shared_ptr<const PlatformServices> g_services;  // made on first use

std::shared_ptr<const PlatformServices> current_locked() {
    if (!g_services) g_services = std::make_shared<const PlatformServices>(make_system_services());
    return g_services;
}

}  // namespace

std::shared_ptr<const PlatformServices> platform_services() {
    std::lock_guard lock(g_mutex);
    return current_locked();
}

PlatformOverride::PlatformOverride(const PlatformServices& replacements) {
    std::lock_guard lock(g_mutex);
    previous_ = current_locked();
    PlatformServices merged = *previous_;
    auto take = [](auto& slot, const auto& replacement) {
        if (replacement) slot = replacement;
    };
    take(merged.keyboard, replacements.keyboard);
    take(merged.keys, replacements.keys);
    take(merged.clipboard, replacements.clipboard);
    take(merged.primary_selection, replacements.primary_selection);
    take(merged.osascript, replacements.osascript);
    take(merged.key_state, replacements.key_state);
    take(merged.foreground_window, replacements.foreground_window);
    take(merged.clock, replacements.clock);
    take(merged.launcher, replacements.launcher);
    take(merged.run_key, replacements.run_key);
    take(merged.mac, replacements.mac);
    take(merged.title_bar, replacements.title_bar);
    take(merged.environment, replacements.environment);
    take(merged.session, replacements.session);
    take(merged.crash_dumps, replacements.crash_dumps);
    g_services = std::make_shared<const PlatformServices>(std::move(merged));
}

PlatformOverride::~PlatformOverride() {
    std::lock_guard lock(g_mutex);
    g_services = previous_;
}

}  // namespace velno
