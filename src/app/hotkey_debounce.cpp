#include "app/hotkey_debounce.h"

#include <utility>

#include "support/logger.h"

namespace velno {
namespace {
const Logger logger("velno.app");
}  // namespace

HotkeyDebounce::HotkeyDebounce(Clock clock) : clock_(std::move(clock)) {}

bool HotkeyDebounce::accept(std::string_view what) {
    const double now =
        (clock_ ? clock_() : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()))
            .count();
    std::optional<double> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(last_activation_, now);
    }
    if (previous && now - *previous < GHOST_KEY_DEBOUNCE_SECONDS) {
        const double elapsed_ms = (now - *previous) * 1000.0;
        if (what == "dictate")
            logger.info("Dictate hotkey pressed {:.0f}ms after another hotkey activation -- treating as keyboard "
                        "ghosting, ignoring",
                        elapsed_ms);
        else
            logger.info("Hotkey pressed ({}) {:.0f}ms after another hotkey activation -- treating as keyboard "
                        "ghosting, ignoring",
                        what, elapsed_ms);
        return false;
    }
    return true;
}

}  // namespace velno
