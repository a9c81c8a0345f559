#pragma once
// Processes that are not our children (a server an earlier run of the program left
// behind, the writer of a temporary file), known only by their id.

#include <chrono>
#include <filesystem>
#include <optional>

namespace velno {

int this_process_id();
// The file the process runs, absent when it is gone or cannot be inspected.
std::optional<std::filesystem::path> process_executable(int pid);
// Whether the process has ended (a zombie waiting for its parent counts as ended).
bool process_gone(int pid);
// Asks the process to end, and kills it when it has not after `grace`. True once it
// is gone. (Windows has no request a process without windows must heed: it is ended
// at once there.)
bool end_process(int pid, std::chrono::milliseconds grace);

}  // namespace velno
