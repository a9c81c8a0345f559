#pragma once
// The window that has the keyboard focus and its title, as Windows reports them.

#include <cstdint>
#include <string>

namespace velno {

class ForegroundWindow {
public:
    using Handle = std::uintptr_t;
    virtual ~ForegroundWindow() = default;
    // The foreground window (GetForegroundWindow), or 0 when there is none.
    virtual Handle current() = 0;
    // The length of its title in characters (GetWindowTextLength), 0 when it has none.
    virtual int title_length(Handle window) = 0;
    // Its title (UTF-8) read with a buffer of `buffer_size` characters (GetWindowText).
    virtual std::string title(Handle window, int buffer_size) = 0;
};

}  // namespace velno
