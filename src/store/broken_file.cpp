#include "store/broken_file.h"

#include <QString>

#include "store/paths.h"
#include "support/atomic_file.h"

namespace velno {

std::optional<std::filesystem::path> keep_broken_file(const std::filesystem::path& file, const QDateTime& when,
                                                      std::string* error) {
    const std::string stamp = when.toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
    return set_aside_file(file, ".broken-" + stamp, error, PRIVATE_FILE_MODE);
}

}  // namespace velno
