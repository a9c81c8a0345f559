#include "support/path_lock.h"

#include <map>
#include <memory>
#include <string>

#include "support/unicode_text.h"

namespace velno {
namespace {

// One mutex per path, kept for the life of the process: the paths are few (one
// program, a handful of model files), and a mutex that is never freed can never be
// freed while somebody waits on it.
std::mutex& mutex_for(const std::filesystem::path& path) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> registry;
    std::error_code ec;
    std::filesystem::path key = std::filesystem::absolute(path, ec);
    if (ec) key = path;
    std::lock_guard lock(registry_mutex);
    auto& slot = registry[utf8_path(key.lexically_normal())];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

}  // namespace

PathLock::PathLock(const std::filesystem::path& path) : lock_(mutex_for(path)) {}

}  // namespace velno
