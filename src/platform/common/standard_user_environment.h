#pragma once
// The user's environment as every system shows it to a program: the process
// environment and the home folder it names. The interface-language questions that
// only Windows and macOS answer fail here; those systems' own environments answer
// them.

#include "platform/user_environment.h"

namespace velno {

class StandardUserEnvironment : public UserEnvironment {
public:
    std::filesystem::path home_folder() override;
    std::string variable(const char* name) override;
    std::string windows_ui_locale() override;
    std::vector<std::string> macos_preferred_languages() override;
};

}  // namespace velno
