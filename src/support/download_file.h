#pragma once
// The file a download streams into: a hidden temporary file beside the target that
// takes the target's name only once complete, so a reader never sees a partial
// download under the real name and a failed one leaves nothing there.

#include <filesystem>
#include <string_view>

namespace velno {

class DownloadFile {
public:
    // Creates the temporary file (and the target's parent folders). Throws
    // HttpError (Kind::Other) when it cannot.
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
