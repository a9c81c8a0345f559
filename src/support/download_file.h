#pragma once
// The file a download streams into: a hidden temporary file beside the target that
// takes the target's name only once complete, so a reader never sees a partial
// download under the real name and a failed one leaves nothing there.
//
// The temporary file is `.<name>.part-<pid>-<random>`, named after the process
// that writes it: a process killed in the middle of a download cannot remove its
// file, and the next download into the same folder (from any process) does, while
// the files of downloads still running, here or in another process, stay.

#include <chrono>
#include <filesystem>
#include <string_view>

namespace velno {

// Removes from `folder` the temporary files of downloads whose process has ended.
// Files of an older naming, without the process, go once nothing has written them
// for `LEGACY_PART_AGE`. Failures are ignored: the next download tries again.
void remove_abandoned_downloads(const std::filesystem::path& folder);
inline constexpr std::chrono::hours LEGACY_PART_AGE{1};

class DownloadFile {
public:
    // Creates the temporary file (and the target's parent folders), after removing
    // the abandoned ones beside it. Throws HttpError (Kind::Other) when it cannot.
    explicit DownloadFile(const std::filesystem::path& target);
    // Removes the temporary file unless commit() succeeded.
    ~DownloadFile();

    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    void write(std::string_view data);  // throws HttpError (Kind::Other)
    // Flushes to disk and moves the file over the target, replacing any file there.
    void commit();

    const std::filesystem::path& temporary_path() const { return temporary_; }

private:
    [[noreturn]] void fail(const std::string& what) const;

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace velno
