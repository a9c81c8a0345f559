#include "support/download_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/http_client.h"

namespace velno {
namespace {

constexpr int MAX_NAME_TRIES = 16;

std::string random_suffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    return fmt::format("{:016x}", generator());
}

}  // namespace

DownloadFile::DownloadFile(const std::filesystem::path& target) : target_(target) {
    std::error_code ec;
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) fail("Cannot create the folder for " + target.filename().string() + ": " + ec.message());
    for (int attempt = 0; attempt < MAX_NAME_TRIES && fd_ < 0; ++attempt) {
        temporary_ = target.parent_path() / ("." + target.filename().string() + ".part-" + random_suffix());
        // 0666 lets the umask decide, as for any other file the program writes.
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) fail("Cannot create a file beside " + target.string() + ": " + std::strerror(errno));
}

DownloadFile::~DownloadFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temporary_.c_str());
}

void DownloadFile::write(std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Cannot write " + target_.string() + ": " + std::strerror(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void DownloadFile::commit() {
    if (::fsync(fd_) != 0) fail("Cannot write " + target_.string() + ": " + std::strerror(errno));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("Cannot write " + target_.string() + ": " + std::strerror(errno));
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0)
        fail("Cannot move the download into " + target_.string() + ": " + std::strerror(errno));
    committed_ = true;
}

void DownloadFile::fail(const std::string& what) const { throw HttpError(HttpError::Kind::Other, what); }

}  // namespace velno
