#pragma once
// Synthetic key events sent to whichever window has the keyboard focus, as if typed.

#include <optional>
#include <string_view>

namespace velno {

// The keys the program injects or lets go of. The sided names follow the keyboard:
// Alt is the generic Alt key (the left one where the system has no generic one).
enum class Key {
    Ctrl,
    Shift,
    Left,
    C,
    V,
    Alt,
    AltLeft,
    AltRight,
    AltGr,
    ShiftLeft,
    ShiftRight,
    Cmd,  // the Windows key, or Command on macOS
    CmdLeft,
    CmdRight,
    Insert,  // Shift+Insert pastes in terminals that have no other paste key
    // New keys go above: key_from_name walks the keys from Ctrl to Insert.
};

// The key's lower-case name ("ctrl", "alt_l", "cmd_r", ...), for logs, test
// transcripts and the files that note which keys the program holds down.
std::string_view key_name(Key key);
// The key of a name key_name gives; absent for any other text.
std::optional<Key> key_from_name(std::string_view name);

class KeyInjector {
public:
    virtual ~KeyInjector() = default;
    // Sends a key-down of `key`; throws PlatformError when the system refuses it.
    virtual void press(Key key) = 0;
    // Sends a key-up of `key`, whether or not it is down; throws PlatformError when refused.
    virtual void release(Key key) = 0;
};

}  // namespace velno
