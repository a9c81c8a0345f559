#pragma once
// A process-wide lock per file path, for work that writes one file and may be asked
// for twice at once (the Models page and a dictation both installing the same
// model): the second caller waits for the first and then finds the file in place.

#include <filesystem>
#include <mutex>

namespace velno {

class PathLock {
public:
    // Blocks until no other PathLock of the same path is held in this process.
    explicit PathLock(const std::filesystem::path& path);
    ~PathLock() = default;

    PathLock(const PathLock&) = delete;
    PathLock& operator=(const PathLock&) = delete;

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace velno
