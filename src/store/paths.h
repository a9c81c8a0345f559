#pragma once
// The per-user configuration folder and the read-only resource folders.

#include <filesystem>

namespace velno {

// `.velno` in the user's home folder: config.json, history.json, llama/, whisper/.
std::filesystem::path CONFIG_DIR();
// The folder earlier versions used; moved to CONFIG_DIR once.
std::filesystem::path OLD_CONFIG_DIR();
std::filesystem::path home_dir();

// Renames OLD_CONFIG_DIR to CONFIG_DIR when only the legacy folder exists.
void migrate_legacy_config_dir();

// The shipped `assets` and `locales` folders: the first candidate that exists of
// <prefix>/share/velno, <bundle>/Resources and the program's own folder; the last
// candidate when none does.
std::filesystem::path get_assets_dir();
std::filesystem::path get_locales_dir();
// The candidate rule itself, for a program in `exe_dir`.
std::filesystem::path resource_dir(const std::filesystem::path& exe_dir, const char* name);

// The folder holding the running executable.
std::filesystem::path executable_dir();

}  // namespace velno
