// The current user's Run key through the Windows registry API.

#include "platform/win32/win32_services.h"

#include <windows.h>

#include <stdexcept>
#include <string>

#include "support/win32/windows_text.h"

namespace velno {
namespace {

constexpr const wchar_t* RUN_KEY_PATH = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

[[noreturn]] void fail(const std::string& what, LONG status) {
    throw std::runtime_error(what + " (Windows error " + std::to_string(status) + ")");
}

class WindowsRunKey : public RunKey {
public:
    explicit WindowsRunKey(HKEY key) : key_(key) {}
    ~WindowsRunKey() override { RegCloseKey(key_); }

    bool has_value(const std::string& name) override {
        const LONG status = RegQueryValueExW(key_, wide_from_utf8(name).c_str(), nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_SUCCESS) return true;
        if (status == ERROR_FILE_NOT_FOUND) return false;
        fail("cannot read the Run value " + name, status);
    }

    void set_string_value(const std::string& name, const std::string& data) override {
        const std::wstring wide = wide_from_utf8(data);
        const auto bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
        const LONG status = RegSetValueExW(key_, wide_from_utf8(name).c_str(), 0, REG_SZ,
                                           reinterpret_cast<const BYTE*>(wide.c_str()), bytes);
        if (status != ERROR_SUCCESS) fail("cannot write the Run value " + name, status);
    }

    bool delete_value(const std::string& name) override {
        const LONG status = RegDeleteValueW(key_, wide_from_utf8(name).c_str());
        if (status == ERROR_SUCCESS) return true;
        if (status == ERROR_FILE_NOT_FOUND) return false;
        fail("cannot delete the Run value " + name, status);
    }

private:
    HKEY key_;
};

class WindowsRunKeyRegistry : public RunKeyRegistry {
public:
    std::unique_ptr<RunKey> open_run_key(Access access) override {
        HKEY key = nullptr;
        const REGSAM rights = access == Access::Full ? KEY_ALL_ACCESS : KEY_READ;
        const LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY_PATH, 0, rights, &key);
        if (status != ERROR_SUCCESS) fail("cannot open the Run key", status);
        return std::make_unique<WindowsRunKey>(key);
    }
};

}  // namespace

std::shared_ptr<RunKeyRegistry> make_win32_run_key_registry() { return std::make_shared<WindowsRunKeyRegistry>(); }

}  // namespace velno
