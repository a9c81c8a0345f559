#include "support/atomic_file.h"

#include "support/other_processes.h"
#include "support/unicode_text.h"

#if defined(_WIN32)
#include "support/win32/windows_text.h"

#include <chrono>
#include <thread>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>

namespace velno {
namespace {

// The folder `path` goes into, made when missing. False, with `error` filled, when it
// cannot be.
bool make_parent_folder(const std::filesystem::path& path, std::string* error) {
    if (!path.has_parent_path()) return true;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec && error) *error = "cannot create " + utf8_path(path.parent_path()) + ": " + ec.message();
    return !ec;
}

// The temporary file of a write is named after the file and the writing process:
// ".<name>.partial-<pid>-<random>". A process killed in the middle of a write leaves
// it behind; the next write of the same file removes those whose process is gone.
std::string partial_prefix(const std::filesystem::path& path) {
    std::string prefix = ".";
    prefix += utf8_file_name(path);
    prefix += ".partial-";
    return prefix;
}

// A fresh name for the next temporary file of `target`.
std::filesystem::path partial_name(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    static thread_local std::random_device entropy;
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, "%d-%08x%04x", this_process_id(), static_cast<unsigned>(entropy()),
                  counter.fetch_add(1) & 0xffffu);
    return hidden_sibling(target, std::string(".partial-") + suffix);
}

// Where a write of `path` goes: its absolute form. A link there is replaced, not
// followed.
std::filesystem::path write_target(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path target = std::filesystem::absolute(path, ec);
    return ec ? path : target;
}

void remove_abandoned_partials(const std::filesystem::path& path) {
    const std::string prefix = partial_prefix(path);
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8_file_name(it->path());
        if (name.rfind(prefix, 0) != 0) continue;
        if (!left_by_ended_writer(std::string_view(name).substr(prefix.size()))) continue;
        std::error_code ignored;
        std::filesystem::remove(it->path(), ignored);
    }
}

}  // namespace

#if defined(_WIN32)

namespace {

// A new, empty temporary file beside `target`, opened for writing.
HANDLE create_partial(const std::filesystem::path& target, std::filesystem::path* partial) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        *partial = partial_name(target);
        HANDLE file = CreateFileW(partial->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

// Another program (a virus scanner, a search indexer) may hold the old file open for
// a moment; the replace is tried again a few times before it counts as failed.
bool replace_with(const std::filesystem::path& partial, const std::filesystem::path& target) {
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD error = GetLastError();
        if (attempt == 9 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
            SetLastError(error);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

// Windows keeps no mode bits: the file takes the access rules of its folder (the
// user's own profile), so `mode` changes nothing here.
bool write_file_atomically(const std::filesystem::path& path, std::string_view content, std::string* error,
                           std::optional<std::filesystem::perms>, Durability durability) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what + utf8_path(path) + ": " + windows_error_message(GetLastError());
        return false;
    };
    if (!make_parent_folder(path, error)) return false;
    const std::filesystem::path target = write_target(path);
    remove_abandoned_partials(target);

    std::filesystem::path partial;
    HANDLE file = create_partial(target, &partial);
    if (file == INVALID_HANDLE_VALUE) return fail("cannot open ");
    auto abandon = [&](const std::string& what) {
        const DWORD why = GetLastError();
        CloseHandle(file);
        DeleteFileW(partial.c_str());
        SetLastError(why);
        return fail(what);
    };
    for (size_t written = 0; written < content.size();) {
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(content.size() - written, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(file, content.data() + written, piece, &n, nullptr) || n == 0) return abandon("cannot write ");
        written += n;
    }
    // On disk before it takes the name: after a power cut the name holds the old
    // content or the new, not an empty file.
    if (durability == Durability::PowerCut && !FlushFileBuffers(file)) return abandon("cannot write ");
    CloseHandle(file);
    if (!replace_with(partial, target)) {
        const DWORD why = GetLastError();
        DeleteFileW(partial.c_str());
        SetLastError(why);
        return fail("cannot replace ");
    }
    return true;
}

#else

namespace {

// A new, empty temporary file beside `target`, opened for writing; -1 on failure.
int create_partial(const std::filesystem::path& target, int create_mode, std::filesystem::path* partial) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        *partial = partial_name(target);
        const int fd = ::open(partial->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

bool write_file_atomically(const std::filesystem::path& path, std::string_view content, std::string* error,
                           std::optional<std::filesystem::perms> mode, Durability durability) {
    auto fail = [&](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    if (!make_parent_folder(path, error)) return false;
    const std::filesystem::path target = write_target(path);
    remove_abandoned_partials(target);

    // The mode goes on the temporary file while it is still empty: a new file gets
    // the umask's mode, an existing one keeps its own, unless `mode` says otherwise.
    // A link's mode says nothing, and its target's is not this file's business.
    std::optional<mode_t> final_mode;
    if (mode) final_mode = static_cast<mode_t>(*mode);
    struct stat existing {};
    if (!final_mode && ::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        final_mode = existing.st_mode & 07777;
    std::filesystem::path partial;
    const int fd = create_partial(target, final_mode ? 0600 : 0666, &partial);
    if (fd < 0) return fail("cannot open " + path.string() + ": " + std::strerror(errno));
    auto abandon = [&](const std::string& what) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        ::unlink(partial.c_str());
        return fail(what + path.string() + ": " + why);
    };
    if (final_mode && ::fchmod(fd, *final_mode) != 0) return abandon("cannot set the mode of ");
    for (size_t written = 0; written < content.size();) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return abandon("cannot write ");
        written += static_cast<size_t>(n);
    }
    // On disk before it takes the name: after a power cut the name holds the old
    // content or the new, not an empty file.
    if (durability == Durability::PowerCut && ::fsync(fd) != 0) return abandon("cannot write ");
    if (::close(fd) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(partial.c_str());
        return fail("cannot write " + path.string() + ": " + why);
    }
    if (::rename(partial.c_str(), target.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(partial.c_str());
        return fail("cannot replace " + path.string() + ": " + why);
    }
    return true;
}

#endif

bool left_by_ended_writer(std::string_view tag) {
    const size_t dash = tag.find('-');
    if (dash == 0 || dash == std::string_view::npos) return false;
    if (tag.find_first_not_of("0123456789") != dash) return false;
    const std::string digits(tag.substr(0, std::min<size_t>(dash, 19)));
    const long long pid = dash > 18 ? -1 : std::strtoll(digits.c_str(), nullptr, 10);
    // An id no process can have belongs to no writer.
    const bool possible = pid > 0 && pid <= std::numeric_limits<int>::max();
    return !possible || (pid != this_process_id() && process_gone(static_cast<int>(pid)));
}

std::filesystem::path hidden_sibling(const std::filesystem::path& path, std::string_view suffix) {
    std::string name = ".";
    name += utf8_file_name(path);
    name += suffix;
    return path.parent_path() / path_from_utf8(name);
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::string* error,
                                           std::optional<std::uintmax_t> max_size) {
    auto fail = [&](std::string why) -> std::optional<std::string> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    std::error_code ec;
    std::ifstream in;
    if (std::filesystem::is_regular_file(path, ec)) in.open(path, std::ios::binary);
    if (!in.is_open()) return fail("cannot open " + path.string());
    const auto too_large = [&] { return fail(path.string() + " is larger than " + std::to_string(*max_size) + " bytes"); };
    if (max_size) {
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        if (!ec && size > *max_size) return too_large();
    }
    std::ostringstream buffer;
    if (!max_size) {
        buffer << in.rdbuf();
    } else {
        // The file may grow while it is read: no more than one byte past the limit.
        char piece[64 * 1024];
        std::uintmax_t total = 0;
        while (in.read(piece, sizeof piece) || in.gcount() > 0) {
            total += static_cast<std::uintmax_t>(in.gcount());
            if (total > *max_size) return too_large();
            buffer.write(piece, in.gcount());
        }
    }
    if (in.bad()) return fail("cannot read " + path.string());
    return buffer.str();
}

std::optional<std::filesystem::path> set_aside_file(const std::filesystem::path& path, std::string_view suffix,
                                                    std::string* error, std::optional<std::filesystem::perms> mode) {
    namespace fs = std::filesystem;
    const fs::path aside = path.parent_path() / path_from_utf8(utf8_file_name(path) + std::string(suffix));
    std::error_code ec;
    auto fail = [&](const std::string& why) -> std::optional<fs::path> {
        if (error) *error = "cannot rename " + utf8_path(path) + " to " + utf8_path(aside) + ": " + why;
        return std::nullopt;
    };
    if (fs::exists(fs::symlink_status(aside, ec))) return fail("that name is taken");
    fs::rename(path, aside, ec);
    if (ec) return fail(ec.message());
    if (mode && fs::is_regular_file(fs::symlink_status(aside, ec)))
        fs::permissions(aside, *mode, fs::perm_options::replace, ec);
    return aside;
}

}  // namespace velno
