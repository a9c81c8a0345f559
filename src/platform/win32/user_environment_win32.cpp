// The user's environment on Windows: the interface language from the system's own
// setting.

#include "platform/win32/win32_services.h"

#include <windows.h>

#include "platform/common/standard_user_environment.h"

namespace velno {
namespace {

class Win32UserEnvironment final : public StandardUserEnvironment {
public:
    std::string windows_ui_locale() override {
        const LANGID id = GetUserDefaultUILanguage();
        wchar_t name[LOCALE_NAME_MAX_LENGTH];
        if (LCIDToLocaleName(MAKELCID(id, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) == 0) return "";
        std::string out;
        for (const wchar_t* p = name; *p; ++p) out += *p == L'-' ? '_' : static_cast<char>(*p);
        return out;
    }
};

}  // namespace

std::shared_ptr<UserEnvironment> make_win32_user_environment() { return std::make_shared<Win32UserEnvironment>(); }

}  // namespace velno
