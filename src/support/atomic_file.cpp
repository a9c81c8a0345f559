#include "support/atomic_file.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <fstream>
#include <sstream>
#include <system_error>

namespace velno {

bool write_file_atomically(const std::filesystem::path& path, std::string_view content, std::string* error) {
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
