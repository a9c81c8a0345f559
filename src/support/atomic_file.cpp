#include "support/atomic_file.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace velno {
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
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return fail("cannot create " + path.parent_path().string() + ": " + ec.message());
    }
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
