#pragma once
// Starting a new copy of the program, after a change of interface language or of
// macOS permissions. The caller quits right after a true result.
//
// The new copy starts while this process is still quitting and holds the
// single-instance lock for a moment longer. So before starting it, relaunching
// leaves a marker file in the configuration folder; a copy that finds a fresh marker
// at start-up takes it away and keeps trying the lock for a few seconds instead of
// taking the quitting process for a running instance.

#include <chrono>
#include <filesystem>
#include <functional>

namespace velno {

class SingleInstanceGuard;

// How long a relaunched copy keeps trying the lock, and how often.
inline constexpr std::chrono::milliseconds RELAUNCH_LOCK_WAIT{10000};
inline constexpr std::chrono::milliseconds RELAUNCH_LOCK_RETRY_INTERVAL{100};
// A marker older than this was left by a relaunch whose copy never started.
inline constexpr std::chrono::seconds RELAUNCH_MARKER_MAX_AGE{60};

// Starts a new copy and returns true, or returns false when that is not possible.
// macOS: the result of `relaunch`. Windows and Linux: the program's own executable
// with the arguments this process was started with (without the program name), not
// waited for.
bool relaunch_app();

// macOS: `open -n <bundle>` for the application bundle three folder levels above the
// running executable (Contents/MacOS/<program>), not waited for. False when that
// folder's name does not end in ".app" or `open` cannot be started.
bool relaunch();

// `try_acquire` of `guard` for this launch, retried for RELAUNCH_LOCK_WAIT when this
// copy was started by a relaunch.
bool acquire_single_instance(SingleInstanceGuard& guard, const std::function<void()>& on_show_requested);

// The marker file a relaunch leaves for its new copy.
std::filesystem::path relaunch_marker_file();

}  // namespace velno
