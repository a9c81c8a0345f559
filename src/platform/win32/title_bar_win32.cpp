// The native title bar's colours through the Desktop Window Manager.

#include "platform/win32/win32_services.h"

#include <windows.h>
#include <dwmapi.h>

namespace velno {
namespace {

class Win32TitleBar final : public TitleBar {
public:
    long set_window_attribute(void* window, unsigned attribute, int value) override {
        return DwmSetWindowAttribute(static_cast<HWND>(window), attribute, &value, sizeof value);
    }
};

}  // namespace

std::shared_ptr<TitleBar> make_win32_title_bar() { return std::make_shared<Win32TitleBar>(); }

}  // namespace velno
