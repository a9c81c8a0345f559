// The clipboard's text as CF_UNICODETEXT. Windows lets one program open the
// clipboard at a time; a program that holds it (a clipboard manager, the program
// that is copying right now) keeps the others out for a moment, so opening is
// retried for a while before it counts as a failure.

#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "platform/platform_error.h"
#include "platform/win32/win32_services.h"
#include "support/win32/windows_text.h"

namespace velno {
namespace {

constexpr int OPEN_ATTEMPTS = 20;
constexpr auto OPEN_RETRY_PAUSE = std::chrono::milliseconds(10);

// A window that owns what this program puts on the clipboard: without one,
// SetClipboardData is not guaranteed to succeed. Message-only, never shown, made
// on the thread that writes and destroyed when done: the data stays on the clipboard.
class OwnerWindow {
public:
    OwnerWindow() : window_(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)) {}
    ~OwnerWindow() {
        if (window_) DestroyWindow(window_);
    }
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;
    HWND handle() const { return window_; }

private:
    HWND window_;
};

// The clipboard, open for as long as this lives.
class OpenClipboardScope {
public:
    explicit OpenClipboardScope(HWND owner) {
        for (int attempt = 1;; ++attempt) {
            if (OpenClipboard(owner)) return;
            if (attempt == OPEN_ATTEMPTS) break;
            std::this_thread::sleep_for(OPEN_RETRY_PAUSE);
        }
        const DWORD error = GetLastError();
        throw PlatformError(fmt::format("the clipboard stayed in use by another program ({}): {}",
                                        holder_description(), windows_error_message(error)));
    }
    ~OpenClipboardScope() { CloseClipboard(); }
    OpenClipboardScope(const OpenClipboardScope&) = delete;
    OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;

private:
    static std::string holder_description() {
        const HWND holder = GetOpenClipboardWindow();
        if (!holder) return "a window-less program";
        wchar_t title[128];
        const int length = GetWindowTextW(holder, title, 128);
        return length > 0 ? "\"" + utf8_from_wide(std::wstring_view(title, static_cast<size_t>(length))) + "\""
                          : "an untitled window";
    }
};

// Global memory locked for as long as this lives.
class LockedMemory {
public:
    explicit LockedMemory(HGLOBAL memory) : memory_(memory), data_(memory ? GlobalLock(memory) : nullptr) {}
    ~LockedMemory() {
        if (data_) GlobalUnlock(memory_);
    }
    LockedMemory(const LockedMemory&) = delete;
    LockedMemory& operator=(const LockedMemory&) = delete;
    void* data() const { return data_; }
    size_t size() const { return data_ ? GlobalSize(memory_) : 0; }

private:
    HGLOBAL memory_;
    void* data_;
};

class Win32Clipboard final : public Clipboard {
public:
    std::string text() override {
        OpenClipboardScope open(nullptr);
        if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return "";
        const HANDLE data = GetClipboardData(CF_UNICODETEXT);
        if (!data) throw PlatformError("cannot read the clipboard's text: " + windows_error_message(GetLastError()));
        const LockedMemory locked(data);
        if (!locked.data()) throw PlatformError("cannot read the clipboard's text: " + windows_error_message(GetLastError()));
        // The text ends at its first NUL, or with the memory when a program left it out.
        const auto* chars = static_cast<const wchar_t*>(locked.data());
        const size_t capacity = locked.size() / sizeof(wchar_t);
        size_t length = 0;
        while (length < capacity && chars[length] != L'\0') ++length;
        return utf8_from_wide(std::wstring_view(chars, length));
    }

    void set_text(const std::string& text) override {
        const std::wstring wide = wide_from_utf8(text);
        const size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
        if (!memory) throw PlatformError("no memory for the clipboard's text");
        {
            const LockedMemory locked(memory);
            std::memcpy(locked.data(), wide.c_str(), bytes);
        }
        const OwnerWindow owner;
        OpenClipboardScope open(owner.handle());
        if (!EmptyClipboard() || !SetClipboardData(CF_UNICODETEXT, memory)) {
            const DWORD error = GetLastError();
            GlobalFree(memory);
            throw PlatformError("cannot write the clipboard: " + windows_error_message(error));
        }
        // The clipboard owns the memory now.
        note_written(text);
    }
};

}  // namespace

std::shared_ptr<Clipboard> make_win32_clipboard() { return std::make_shared<Win32Clipboard>(); }

}  // namespace velno
