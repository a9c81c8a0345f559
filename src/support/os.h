#pragma once
// The operating system a code path follows. It is the build's own system unless a
// test sets another one, so the Windows and macOS branches run on Linux too.

#include <optional>

namespace velno {

enum class Os { Linux, Windows, MacOS };

Os current_os();
Os host_os();
void set_os_override(std::optional<Os> os);

}  // namespace velno
