#pragma once
// A stand-in for the desktop services of a system we cannot run here (Windows,
// macOS): it records every request in order and answers as the test says. Time is
// simulated too, so a pause costs nothing and its length shows in the transcript.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/services.h"

namespace velno {

class SimulatedPlatform {
public:
    SimulatedPlatform();
    ~SimulatedPlatform();
    SimulatedPlatform(const SimulatedPlatform&) = delete;
    SimulatedPlatform& operator=(const SimulatedPlatform&) = delete;

    // The desktop services, all backed by this object, for a PlatformOverride.
    PlatformServices services();

    // Every request so far, one line each, in order:
    //   "down ctrl", "up alt_l"            key events; "down v refused" when refused
    //   "pause 0.05"                       a sleep of the clock, in seconds
    //   "read", "write <text>"             clipboard
    //   "read primary", "write primary <text>"   X11's PRIMARY selection
    //   "osascript 3s <script>"            a script run and its limit
    //   "key state 18"                     GetAsyncKeyState
    //   "foreground", "title length", "title 12"   the foreground window and its title buffer
    std::vector<std::string> transcript() const;
    // Only the lines that start with `prefix`.
    std::vector<std::string> transcript(const std::string& prefix) const;
    void clear_transcript();

    // --- what the system answers ---
    // The clipboard's text, put there as another application copying it would.
    void set_clipboard(std::string text);
    std::string clipboard() const;
    // The next `count` reads (writes) fail with PlatformError; -1 makes all of them fail.
    void fail_clipboard_reads(int count);
    void fail_clipboard_writes(int count);
    // Every write of exactly this text fails with PlatformError.
    void fail_clipboard_writes_of(std::string text);
    // Injecting `key` fails with PlatformError (after it was recorded).
    void fail_key(Key key);
    // Called after each key event that was not refused, as the focused application receives it.
    void on_key(std::function<void(Key key, bool down)> handler);
    // Answers each osascript run (default: exit status 0, no output); may throw ScriptError.
    void on_script(std::function<ScriptResult(const std::string& script)> handler);
    // Answers GetAsyncKeyState (default: 0, nothing down); may throw PlatformError.
    void on_key_state(std::function<short(int virtual_key, Seconds now)> handler);
    // Answers the key injector's held_modifiers (default: absent, the system cannot
    // tell). Asking leaves no line in the transcript.
    void on_held_modifiers(std::function<std::optional<std::vector<Key>>()> handler);
    // Called with each text the program writes to the clipboard, before it is written,
    // on the writing thread: a test can hold the write there (a clipboard that hangs).
    void on_clipboard_write(std::function<void(const std::string&)> handler);
    // Called after each pause with the new time, so the test's world can move on
    // (a key let go, a clipboard changed by someone else).
    void on_pause(std::function<void(Seconds now)> handler);
    // The foreground window and its title (default: none).
    void set_foreground_window(ForegroundWindow::Handle window, std::string title);

    // The simulated time since the start.
    Seconds now() const;

private:
    struct State;
    class Keys;
    class Board;
    class Primary;
    class Scripts;
    class KeyStates;
    class Window;
    class Time;
    std::shared_ptr<State> state_;
};

}  // namespace velno
