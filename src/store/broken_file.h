#pragma once
// A store file that cannot be read is kept, not overwritten: the user may want what
// it held back, or may send it with a bug report.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace velno {

// Renames `file` to `<name>.broken-<yyyyMMdd-HHmmss of when, local time>` beside it,
// readable by the user alone. Absent, with `error` filled, when it cannot be renamed
// (a file kept in the same second holds the name, for one); the caller must then
// leave `file` as it is and may try again later.
std::optional<std::filesystem::path> keep_broken_file(const std::filesystem::path& file,
                                                      std::chrono::system_clock::time_point when,
                                                      std::string* error = nullptr);

}  // namespace velno
