#pragma once
// Synthetic key events sent to whichever window has the keyboard focus, as if typed.

#include <optional>
#include <string_view>
#include <vector>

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
    CtrlLeft,
    CtrlRight,
    // New keys go above: key_from_name walks the keys from Ctrl to CtrlRight.
};

// The modifier keys one by one, each side on its own, as held_modifiers() reports them.
inline constexpr Key SIDED_MODIFIER_KEYS[] = {Key::CtrlLeft,  Key::CtrlRight, Key::ShiftLeft,
                                              Key::ShiftRight, Key::AltLeft,  Key::AltRight,
                                              Key::AltGr,      Key::CmdLeft,  Key::CmdRight};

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
    // Which of SIDED_MODIFIER_KEYS are down now in the keyboard state the system keeps,
    // whoever holds them (the user, or an injected key-down); absent when the system
    // cannot tell, and by default.
    virtual std::optional<std::vector<Key>> held_modifiers() { return std::nullopt; }
};

}  // namespace velno
