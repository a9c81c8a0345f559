#include "support/atomic_file.h"

#if defined(_WIN32)
#include <QFile>
#include <QSaveFile>
#include <QString>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#endif

#include <fstream>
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
    if (ec && error) *error = "cannot create " + path.parent_path().string() + ": " + ec.message();
    return !ec;
}

}  // namespace

#if defined(_WIN32)

namespace {

QFileDevice::Permissions qt_permissions(std::filesystem::perms mode) {
    using P = std::filesystem::perms;
    const std::pair<P, QFileDevice::Permissions> bits[] = {
        {P::owner_read, QFileDevice::ReadOwner | QFileDevice::ReadUser},
        {P::owner_write, QFileDevice::WriteOwner | QFileDevice::WriteUser},
        {P::owner_exec, QFileDevice::ExeOwner | QFileDevice::ExeUser},
        {P::group_read, QFileDevice::ReadGroup},
        {P::group_write, QFileDevice::WriteGroup},
        {P::group_exec, QFileDevice::ExeGroup},
        {P::others_read, QFileDevice::ReadOther},
        {P::others_write, QFileDevice::WriteOther},
        {P::others_exec, QFileDevice::ExeOther},
    };
    QFileDevice::Permissions result;
    for (const auto& [bit, qt] : bits)
        if ((mode & bit) != P::none) result |= qt;
    return result;
}

}  // namespace

bool write_file_atomically(const std::filesystem::path& path, std::string_view content, std::string* error,
                           std::optional<std::filesystem::perms> mode) {
    auto fail = [&](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    if (!make_parent_folder(path, error)) return false;
    QSaveFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly))
        return fail("cannot open " + path.string() + ": " + file.errorString().toStdString());
    // QSaveFile gives a new file the umask's mode and an existing one its old mode;
    // this goes on the temporary file while it is still empty.
    if (mode && !file.setPermissions(qt_permissions(*mode))) {
        const std::string why = file.errorString().toStdString();
        file.cancelWriting();
        return fail("cannot set the mode of " + path.string() + ": " + why);
    }
    if (file.write(content.data(), static_cast<qint64>(content.size())) != static_cast<qint64>(content.size())) {
        const std::string why = file.errorString().toStdString();
        file.cancelWriting();
        return fail("cannot write " + path.string() + ": " + why);
    }
    if (!file.commit()) return fail("cannot replace " + path.string() + ": " + file.errorString().toStdString());
    return true;
}

#else

namespace {

// The temporary file of a write is named after the file and the writing process:
// ".<name>.partial-<pid>-<random>". A process killed in the middle of a write leaves
// it behind; the next write of the same file removes those whose process is gone.
std::string partial_prefix(const std::filesystem::path& path) { return "." + path.filename().string() + ".partial-"; }

void remove_abandoned_partials(const std::filesystem::path& path) {
    const std::string prefix = partial_prefix(path);
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        const std::string rest = name.substr(prefix.size());
        const size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos) continue;
        if (rest.find_first_not_of("0123456789") != dash) continue;
        const long pid = std::strtol(rest.c_str(), nullptr, 10);
        if (pid <= 0 || pid == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // its writer may still run
        std::error_code ignored;
        std::filesystem::remove(it->path(), ignored);
    }
}

// A new, empty temporary file beside `target`, opened for writing; -1 on failure.
int create_partial(const std::filesystem::path& target, int create_mode, std::filesystem::path* partial) {
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    const std::filesystem::path dir = target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%ld-%08x%04x", static_cast<long>(::getpid()), entropy(),
                      counter.fetch_add(1) & 0xffffu);
        *partial = dir / (partial_prefix(target) + suffix);
        const int fd = ::open(partial->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

bool write_file_atomically(const std::filesystem::path& path, std::string_view content, std::string* error,
                           std::optional<std::filesystem::perms> mode) {
    auto fail = [&](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    if (!make_parent_folder(path, error)) return false;
    std::error_code ec;
    // A link is written through: the file it points to gets the new content.
    std::filesystem::path target = std::filesystem::absolute(path, ec);
    if (ec) target = path;
    if (std::filesystem::is_symlink(target, ec)) {
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, ec);
        if (!ec) target = resolved;
    }
    remove_abandoned_partials(target);

    // The mode goes on the temporary file while it is still empty: a new file gets
    // the umask's mode, an existing one keeps its own, unless `mode` says otherwise.
    std::optional<mode_t> final_mode;
    if (mode) final_mode = static_cast<mode_t>(*mode);
    struct stat existing {};
    if (!final_mode && ::stat(target.c_str(), &existing) == 0) final_mode = existing.st_mode & 07777;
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
    if (::fsync(fd) != 0) return abandon("cannot write ");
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

std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::string* error) {
    std::error_code ec;
    std::ifstream in;
    if (std::filesystem::is_regular_file(path, ec)) in.open(path, std::ios::binary);
    if (!in.is_open()) {
        if (error) *error = "cannot open " + path.string();
        return std::nullopt;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        if (error) *error = "cannot read " + path.string();
        return std::nullopt;
    }
    return buffer.str();
}

}  // namespace velno
