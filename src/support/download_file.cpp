#include "support/download_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <fmt/format.h>

#include "support/atomic_file.h"
#include "support/http_client.h"
#include "support/unicode_text.h"

namespace velno {
namespace {

constexpr int MAX_NAME_TRIES = 16;

// The C library's descriptors on both systems; Windows' take wide names.
#ifdef _WIN32
int create_new(const std::filesystem::path& path) {
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
int write_some(int fd, std::string_view data) {
    return ::_write(fd, data.data(), static_cast<unsigned>(std::min<std::size_t>(data.size(), 1u << 30)));
}
int flush_to_disk(int fd) { return ::_commit(fd); }
int close_file(int fd) { return ::_close(fd); }
#else
int create_new(const std::filesystem::path& path) {
    // 0666 lets the umask decide, as for any other file the program writes.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
ssize_t write_some(int fd, std::string_view data) { return ::write(fd, data.data(), data.size()); }
int flush_to_disk(int fd) { return ::fsync(fd); }
int close_file(int fd) { return ::close(fd); }
#endif

std::string random_suffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    return fmt::format("{:016x}", generator());
}

}  // namespace

DownloadFile::DownloadFile(const std::filesystem::path& target) : target_(target) {
    std::error_code ec;
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) fail("Cannot create the folder for " + utf8_file_name(target) + ": " + ec.message());
    for (int attempt = 0; attempt < MAX_NAME_TRIES && fd_ < 0; ++attempt) {
        temporary_ = hidden_sibling(target, ".part-" + random_suffix());
        fd_ = create_new(temporary_);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) fail("Cannot create a file beside " + utf8_path(target) + ": " + std::strerror(errno));
}

DownloadFile::~DownloadFile() {
    if (fd_ >= 0) close_file(fd_);
    std::error_code ignored;
    if (!committed_) std::filesystem::remove(temporary_, ignored);
}

void DownloadFile::write(std::string_view data) {
    while (!data.empty()) {
        const auto n = write_some(fd_, data);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Cannot write " + utf8_path(target_) + ": " + std::strerror(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void DownloadFile::commit() {
    if (flush_to_disk(fd_) != 0) fail("Cannot write " + utf8_path(target_) + ": " + std::strerror(errno));
    const int fd = fd_;
    fd_ = -1;
    if (close_file(fd) != 0) fail("Cannot write " + utf8_path(target_) + ": " + std::strerror(errno));
    // Replaces a file already there, on Windows too.
    std::error_code ec;
    std::filesystem::rename(temporary_, target_, ec);
    if (ec) fail("Cannot move the download into " + utf8_path(target_) + ": " + ec.message());
    committed_ = true;
}

void DownloadFile::fail(const std::string& what) const { throw HttpError(HttpError::Kind::Other, what); }

}  // namespace velno
