#pragma once
// The log kept on disk for bug reports: lines appended to one file, readable by the
// user alone, moved aside once it passes a size so that it never grows without end.
//
//   velno.log  ->  velno.log.1  ->  velno.log.2  ->  ...  (the oldest one dropped)

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace velno {

class LogFile {
public:
    static constexpr std::uintmax_t DEFAULT_MAX_BYTES = 1024 * 1024;
    static constexpr int DEFAULT_KEPT = 3;

    // Opens (or creates, with permissions 0600) `path` for appending; its folder is
    // made when missing. A file that cannot be opened leaves the object unusable
    // (ok() false) and every append a no-op: the log must never stop the program.
    explicit LogFile(std::filesystem::path path, std::uintmax_t max_bytes = DEFAULT_MAX_BYTES,
                     int kept = DEFAULT_KEPT);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::filesystem::path& path() const { return path_; }

    // Appends `line` and a line break, after moving the file aside first when the
    // line would take it past the size. Not thread-safe: the logger serialises.
    void append(std::string_view line);

private:
    void open();
    void rotate();
    std::filesystem::path numbered(int n) const;

    std::filesystem::path path_;
    std::uintmax_t max_bytes_;
    int kept_;
    int fd_ = -1;
    std::uintmax_t size_ = 0;
};

}  // namespace velno
