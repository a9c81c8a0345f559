#include "platform/key_injector.h"

namespace velno {

std::string_view key_name(Key key) {
    switch (key) {
    case Key::Ctrl: return "ctrl";
    case Key::Shift: return "shift";
    case Key::Left: return "left";
    case Key::C: return "c";
    case Key::V: return "v";
    case Key::Alt: return "alt";
    case Key::AltLeft: return "alt_l";
    case Key::AltRight: return "alt_r";
    case Key::AltGr: return "alt_gr";
    case Key::ShiftLeft: return "shift_l";
    case Key::ShiftRight: return "shift_r";
    case Key::Cmd: return "cmd";
    case Key::CmdLeft: return "cmd_l";
    case Key::CmdRight: return "cmd_r";
    case Key::Insert: return "insert";
    case Key::CtrlLeft: return "ctrl_l";
    case Key::CtrlRight: return "ctrl_r";
    }
    return "?";
}

std::optional<Key> key_from_name(std::string_view name) {
    for (int k = static_cast<int>(Key::Ctrl); k <= static_cast<int>(Key::CtrlRight); ++k)
        if (key_name(static_cast<Key>(k)) == name) return static_cast<Key>(k);
    return std::nullopt;
}

}  // namespace velno
