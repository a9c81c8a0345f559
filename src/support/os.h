#pragma once
// The operating system a code path follows, and the processor it runs on. Both are
// the machine's own unless a test sets others, so the Windows and macOS branches
// (and the release archives of other processors) run on Linux too.

#include <optional>
#include <string>
#include <string_view>

namespace velno {

enum class Os { Linux, Windows, MacOS };

Os current_os();
Os host_os();
void set_os_override(std::optional<Os> os);

// "Windows", "Darwin" or "Linux", for messages.
std::string system_name(Os os);

// The processor's machine name as the system reports it ("x86_64", "aarch64", ...).
std::string current_machine_name();
// Tests pretend to run on another processor; absent restores the real one.
void set_machine_name_override(std::optional<std::string> machine);
// "arm64" and "aarch64" (in any case) are ARM; everything else counts as x86-64.
bool is_arm_machine(std::string_view machine);

}  // namespace velno
