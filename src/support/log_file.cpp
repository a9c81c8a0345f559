/*
 * Appends lines to a file and keeps a running count of its size. When the next line would pass the
 * limit, append() closes the file, shifts the numbered older ones up by one and opens a fresh
 * file. A negative descriptor means no file is open, and append() then drops the line.
 */
#include "support/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <string>
#include <system_error>

namespace velno {
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
int open_for_append(const fs::path& path) {
    return ::_wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
long write_all(int fd, const char* data, std::size_t size) { return ::_write(fd, data, static_cast<unsigned>(size)); }
void close_file(int fd) { ::_close(fd); }
#else
int open_for_append(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // A file left by an older run with wider permissions is narrowed as well.
    if (fd >= 0) ::fchmod(fd, 0600);
    return fd;
}
// A write may take only part of the data or be interrupted by a signal, so this loops until all is
// out.
long write_all(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}
void close_file(int fd) { ::close(fd); }
#endif

}  // namespace

LogFile::LogFile(fs::path path, std::uintmax_t max_bytes, int kept)
    : path_(std::move(path)), max_bytes_(max_bytes), kept_(kept) {
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    fs::permissions(path_.parent_path(), fs::perms::owner_all, ec);
    open();
}

LogFile::~LogFile() {
    if (fd_ >= 0) close_file(fd_);
}

void LogFile::open() {
    fd_ = open_for_append(path_);
    std::error_code ec;
    const auto size = fs::file_size(path_, ec);
    // Starts from what an earlier run left in the file, so the limit counts those bytes too.
    size_ = ec ? 0 : size;
}

fs::path LogFile::numbered(int n) const { return path_.string() + "." + std::to_string(n); }

void LogFile::rotate() {
    close_file(fd_);
    fd_ = -1;
    std::error_code ec;
    fs::remove(numbered(kept_), ec);
    // Goes from the highest number down, so that no rename lands on a file still to be moved. With
    // 3 kept, .2 becomes .3, then .1 becomes .2.
    for (int n = kept_ - 1; n >= 1; --n) fs::rename(numbered(n), numbered(n + 1), ec);
    if (kept_ > 0)
        fs::rename(path_, numbered(1), ec);
    else
        fs::remove(path_, ec);
    open();
}

void LogFile::append(std::string_view line) {
    if (fd_ < 0) return;
    const std::string text = std::string(line) + "\n";
    // A file holding anything is moved aside before it would pass the size; a
    // single line longer than the size still goes into a file of its own.
    if (size_ > 0 && size_ + text.size() > max_bytes_) {
        rotate();
        // The reopening in rotate() can fail, which leaves no descriptor to write to.
        if (fd_ < 0) return;
    }
    if (write_all(fd_, text.data(), text.size()) > 0) size_ += text.size();
}

}  // namespace velno
