#pragma once
// The per-user configuration folder and the read-only resource folders.

#include <filesystem>
#include <string>

namespace velno {

// `.velno` in the user's home folder: config.json, history.json, llama/, whisper/.
std::filesystem::path CONFIG_DIR();
// The folder earlier versions used; moved to CONFIG_DIR once.
std::filesystem::path OLD_CONFIG_DIR();
std::filesystem::path home_dir();
// The program's log for bug reports: `logs/velno.log` in CONFIG_DIR.
std::filesystem::path log_file_path();

// The folder holds the user's settings and texts: only the user may enter it (0700),
// and only the user may read the files in it that hold them (0600).
inline constexpr std::filesystem::perms CONFIG_DIR_MODE = std::filesystem::perms::owner_all;
inline constexpr std::filesystem::perms PRIVATE_FILE_MODE =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// Creates CONFIG_DIR (with any missing parent folders) with CONFIG_DIR_MODE, or takes
// the group's and others' access away from an existing one. Every writer into the
// folder calls it before writing. False, with `error` filled, when the folder cannot
// be made or its mode cannot be set.
bool ensure_config_dir(std::string* error = nullptr);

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
