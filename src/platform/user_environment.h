#pragma once
// What the program reads of the user's environment: the home folder, environment
// variables and the interface language the system is set to.

#include <filesystem>
#include <string>
#include <vector>

namespace velno {

class UserEnvironment {
public:
    virtual ~UserEnvironment() = default;
    // The user's home folder (HOME; the profile folder on Windows), "." when unset.
    virtual std::filesystem::path home_folder() = 0;
    // An environment variable's value, "" when unset.
    virtual std::string variable(const char* name) = 0;
    // Windows: GetUserDefaultUILanguage as a locale name ("fr_FR"), "" when the
    // identifier has none. Throws on failure and on other systems.
    virtual std::string windows_ui_locale() = 0;
    // macOS: the user's preferred languages, most preferred first. Throws on failure
    // and on other systems.
    virtual std::vector<std::string> macos_preferred_languages() = 0;
};

}  // namespace velno
