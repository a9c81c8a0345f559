#pragma once
// Counts what a hotkey listener's callbacks saw, in order.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/hotkeys/listener.h"

namespace velno::testing {

struct HotkeyRecorder {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::atomic<int> presses{0};
    std::atomic<int> releases{0};

    HotkeyListener::Callback press() {
        return [this] {
            ++presses;
            std::lock_guard lock(mutex);
            calls.push_back("press");
        };
    }
    HotkeyListener::Callback release() {
        return [this] {
            ++releases;
            std::lock_guard lock(mutex);
            calls.push_back("release");
        };
    }
    std::vector<std::string> sequence() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

}  // namespace velno::testing
