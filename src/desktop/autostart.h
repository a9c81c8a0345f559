#pragma once
// Launch at login: the program registers itself with the operating system so that it
// starts hidden in the tray when the user logs in. The registration itself is the
// truth, not the stored setting, since the user can change it outside the program.
// Windows keeps a Run value, macOS a LaunchAgent property list, Linux (and every
// other system) an XDG autostart desktop entry. Entries left by the product's former
// name count as enabled and are removed at every change.

#include <filesystem>
#include <string>
#include <string_view>

namespace velno {

inline constexpr const char* APP_NAME = "Velno";

// True when the registration now matches `enabled`; false on any failure, which is
// logged ("Failed to update launch-at-startup setting").
bool set_launch_at_startup(bool enabled);
// True when the current or the legacy registration exists; false when neither does
// or on a failure, which is logged ("Failed to check launch-at-startup setting").
bool is_launch_at_startup_enabled();

// The artefacts, for the executable at `executable`.
// `"<executable>" --minimized`
std::string launch_command(const std::filesystem::path& executable);
std::string linux_desktop_entry(const std::filesystem::path& executable);
std::string macos_launch_agent(const std::filesystem::path& executable);
// &, < and > as entities, for XML element text.
std::string xml_escape(std::string_view text);

// Where the files live under the home folder (current and legacy).
std::filesystem::path linux_autostart_entry();
std::filesystem::path linux_legacy_autostart_entry();
std::filesystem::path macos_launch_agent_file();
std::filesystem::path macos_legacy_launch_agent_file();

}  // namespace velno
