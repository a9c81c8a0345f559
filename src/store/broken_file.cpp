#include "store/broken_file.h"

#include "store/paths.h"
#include "support/atomic_file.h"
#include "support/local_time.h"

namespace velno {

std::optional<std::filesystem::path> keep_broken_file(const std::filesystem::path& file,
                                                      std::chrono::system_clock::time_point when, std::string* error) {
    return set_aside_file(file, ".broken-" + local_time_text(when, "%Y%m%d-%H%M%S"), error, PRIVATE_FILE_MODE);
}

}  // namespace velno
