// The focused top-level window and its title through the window manager of Windows.

#include "platform/win32/win32_services.h"
#include "support/win32/windows_text.h"

namespace velno {
namespace {

HWND window_of(ForegroundWindow::Handle handle) { return reinterpret_cast<HWND>(handle); }

class Win32ForegroundWindow final : public ForegroundWindow {
public:
    Handle current() override { return reinterpret_cast<Handle>(GetForegroundWindow()); }

    int title_length(Handle window) override { return GetWindowTextLengthW(window_of(window)); }

    std::string title(Handle window, int buffer_size) override {
        if (buffer_size <= 0) return "";
        std::wstring buffer(static_cast<size_t>(buffer_size), L'\0');
        const int copied = GetWindowTextW(window_of(window), buffer.data(), buffer_size);
        buffer.resize(static_cast<size_t>(copied > 0 ? copied : 0));
        return utf8_from_wide(buffer);
    }

    std::vector<std::string> class_names(Handle window) override {
        // Window class names are at most 256 characters.
        wchar_t name[257];
        const int length = GetClassNameW(window_of(window), name, 257);
        if (length <= 0) return {};
        return {utf8_from_wide(std::wstring_view(name, static_cast<size_t>(length)))};
    }
};

}  // namespace

std::shared_ptr<ForegroundWindow> make_win32_foreground_window() { return std::make_shared<Win32ForegroundWindow>(); }

}  // namespace velno
