#pragma once
// The system's keyboard as global hotkeys see it: a hook that observes every key of
// the desktop and keeps a hotkey's own keys from the focused application, the raw
// codes of the sided modifier keys, the key-symbol names of X11, and the one raw key
// tap the hotkeys inject themselves.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace velno {

enum class KeyDirection { Down, Up };

// One key-down or key-up as the system reports it.
struct KeyEvent {
    KeyDirection direction = KeyDirection::Down;
    // The raw code of the physical key: the X keycode on Linux, the virtual-key code on
    // Windows, the key code on macOS; 0 when the system reported none.
    std::uint32_t code = 0;
    // Linux: the key's symbols (keysyms) in the current keymap, the unshifted symbol of
    // the first group first, then the other levels and groups, without repeats, then a
    // Latin letter or digit that no key of the layout carries where the key holds it
    // on a US keyboard. Symbols whose names differ only in case come as the one
    // `key_symbol` gives for that name.
    std::vector<std::uint32_t> keysyms;
    // Windows and macOS: the character the key produced as the system reports it.
    // Windows reports what the key types without modifiers; macOS what it typed with
    // the modifiers held (Option+P gives "π").
    std::optional<char32_t> character;
    // Synthesised by a program rather than typed; X11 cannot tell and leaves it false.
    bool injected = false;
};

// The eight physical modifier keys a hotkey can name with their side.
enum class ModifierKey { AltL, AltR, CtrlL, CtrlR, ShiftL, ShiftR, CmdL, CmdR };

// Side-less modifiers of a key combination, as bits of KeyGrab::modifiers.
inline constexpr unsigned GRAB_CTRL = 1, GRAB_ALT = 2, GRAB_SHIFT = 4, GRAB_CMD = 8;

// A combination of modifiers and one key that the program reserves for itself, so the
// focused application never receives it.
struct KeyGrab {
    unsigned modifiers = 0;  // GRAB_ bits, exactly these held
    // The key that completes the combination, by its X11 key symbol. Only X11 needs
    // reservations made ahead; other systems' hooks swallow the events themselves.
    std::uint32_t keysym = 0;
    auto operator<=>(const KeyGrab&) const = default;
};

// A global keyboard hook. One object runs at most once: start, then stop.
class KeyboardHook {
public:
    // Sees one event; returns true to keep it from the focused application. Hooks that
    // sit in the event's path (Windows, macOS) swallow it then; an X11 hook only
    // observes and relies on grab() instead.
    using Handler = std::function<bool(const KeyEvent&)>;

    virtual ~KeyboardHook() = default;

    // Starts delivering every key-down and key-up of the desktop to `handler`, one at a
    // time and in the order they happened, on the hook's own thread; returns false when
    // the system refused the hook (it then delivers nothing).
    virtual bool start(Handler handler) = 0;
    // Stops the delivery and ends the hook's thread: once it returns no handler call is
    // running or will follow. Harmless when not started; never call it from the hook's
    // own thread. A thread that does not end within a few seconds (stuck) is left
    // behind: is_running() then stays true, and the object must be kept alive (never
    // destroyed) for as long as the process runs, since that thread still uses it.
    virtual void stop() = 0;
    // True while the hook's thread is alive.
    virtual bool is_running() const = 0;
    // How many key events the hook has delivered since it started, where it also sees
    // the program's own injected keys, so that a hook that went deaf can be told from a
    // quiet keyboard; absent elsewhere.
    virtual std::optional<std::uint64_t> key_events_seen() const { return std::nullopt; }
    // Reserves a combination for as long as the hook runs (one ungrab undoes one grab);
    // false when the system refused it, for instance because another program holds it.
    // A system whose hook swallows events itself has nothing to reserve and says true.
    virtual bool grab(const KeyGrab& grab) = 0;
    // Gives back one reservation that grab() made; the combination is free again once
    // every grab of it has been undone.
    virtual void ungrab(const KeyGrab& grab) = 0;
};

class KeyboardPlatform {
public:
    virtual ~KeyboardPlatform() = default;

    // A new hook, not yet started.
    virtual std::unique_ptr<KeyboardHook> make_hook() = 0;
    // The raw code the hook reports for one physical sided modifier key, absent when
    // this keyboard has no such key.
    virtual std::optional<std::uint32_t> modifier_key_code(ModifierKey key) = 0;
    // The X11 key symbol whose name equals `name` without regard to case ("f5",
    // "xf86audiomute", "u20ac"); absent when unknown or when the system has no X11 names.
    virtual std::optional<std::uint32_t> key_symbol(std::string_view name) = 0;
    // Injects one key-down or key-up of a raw key code as if typed; false when the system
    // refused it.
    virtual bool inject_key(std::uint32_t code, KeyDirection direction) = 0;
};

}  // namespace velno
