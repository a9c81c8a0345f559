/*
 * Writes a download to a temporary file and renames it onto the target only after commit() has
 * flushed and closed it, so a half-written file does not appear under the target's name.
 * Construction makes the folder, clears leftovers of ended writers and opens the new file; write()
 * then appends, and commit() comes last. Destroyed without a successful commit, the object deletes
 * its temporary file. Failures are thrown as HttpError.
 */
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
#include "support/other_processes.h"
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
    // _write takes an unsigned count but returns an int, so one call is capped at 1 GiB;
    // DownloadFile::write loops for the rest.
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

constexpr std::string_view PART_MARKER = ".part-";

// The dash between the process id and the random digits keeps a new tag from matching legacy_tag,
// which accepts hexadecimal digits only.
std::string part_suffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    return fmt::format("{}{}-{:016x}", PART_MARKER, this_process_id(), generator());
}

// The name of a download's file before it was named after its process:
// ".part-" and 16 hexadecimal digits.
bool legacy_tag(std::string_view tag) {
    return tag.size() == 16 && tag.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A file whose time cannot be read counts as recent, so it is kept.
bool untouched_for(const std::filesystem::path& file, std::chrono::hours age) {
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(file, ec);
    return !ec && std::filesystem::file_time_type::clock::now() - written > age;
}

}  // namespace

void remove_abandoned_downloads(const std::filesystem::path& folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8_file_name(it->path());
        // The last marker counts, as the target's own name may hold one: in
        // ".model.bin.part-0123456789abcdef" it is at 10 and the tag starts at 16.
        const auto marker = name.rfind(PART_MARKER);
        if (!name.starts_with('.') || marker == std::string::npos || marker == 0) continue;
        const std::string_view tag = std::string_view(name).substr(marker + PART_MARKER.size());
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        if (left_by_ended_writer(tag) || (legacy_tag(tag) && untouched_for(it->path(), LEGACY_PART_AGE))) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

DownloadFile::DownloadFile(const std::filesystem::path& target) : target_(target) {
    std::error_code ec;
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) fail("Cannot create the folder for " + utf8_file_name(target) + ": " + ec.message());
    remove_abandoned_downloads(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."));
    // Creation is exclusive and fails with EEXIST when the name is taken; only that is worth
    // another random suffix.
    for (int attempt = 0; attempt < MAX_NAME_TRIES && fd_ < 0; ++attempt) {
        temporary_ = hidden_sibling(target, part_suffix());
        fd_ = create_new(temporary_);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) fail("Cannot create a file beside " + utf8_path(target) + ": " + std::strerror(errno));
}

DownloadFile::~DownloadFile() {
    // Closed before the removal, since Windows does not delete a file held open this way.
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
        // A call may take only part of the data: with 4 of 10 bytes written, the other 6 go round
        // again.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void DownloadFile::commit() {
    // Flushed before the rename, so that a crash does not leave the target's name on data that had
    // not reached the disk.
    if (flush_to_disk(fd_) != 0) fail("Cannot write " + utf8_path(target_) + ": " + std::strerror(errno));
    const int fd = fd_;
    // Cleared before closing, so the destructor does not close the descriptor a second time when
    // close_file fails and fail() throws.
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
