#pragma once
// The test programs built beside the running test executable.

#include <windows.h>

#include <filesystem>
#include <string>

namespace velno::testing {

inline std::filesystem::path this_program() {
    std::wstring name(32768, L'\0');
    name.resize(GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
    return name;
}

inline std::filesystem::path program_beside(const char* file_name) {
    return this_program().parent_path() / file_name;
}

}  // namespace velno::testing
