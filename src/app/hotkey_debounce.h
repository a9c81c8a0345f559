#pragma once
// The keyboard-ghosting guard every hotkey of the program shares: a press that comes
// less than GHOST_KEY_DEBOUNCE_SECONDS after the previous activation, of any
// hotkey, is ignored. The press time is kept also for an ignored press.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace velno {

// Minimum gap between two hotkey activations; a closer press is keyboard ghosting.
inline constexpr double GHOST_KEY_DEBOUNCE_SECONDS = 0.2;

class HotkeyDebounce {
public:
    using Clock = std::function<std::chrono::duration<double>()>;

    // `clock` is monotonic; empty means the steady clock.
    explicit HotkeyDebounce(Clock clock = {});

    // True when this press of `what` (an action id, "dictate") counts; logs the
    // ghosting line when it does not. Any thread; returns at once.
    bool accept(std::string_view what);

private:
    Clock clock_;
    std::mutex mutex_;
    std::optional<double> last_activation_;  // seconds; none before the first press
};

}  // namespace velno
