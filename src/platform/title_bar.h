#pragma once
// The native title bar of a top-level window, where the system lets a program choose
// its colours (Windows 10 and 11).

namespace velno {

class TitleBar {
public:
    virtual ~TitleBar() = default;
    // DwmSetWindowAttribute of the top-level window with a 32-bit integer value;
    // returns the HRESULT (0 when the system took it).
    virtual long set_window_attribute(void* window_handle, unsigned attribute, int value) = 0;
};

}  // namespace velno
