#include "support/temp_home.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace velno::testing {
namespace {

#ifdef _WIN32
// The C library of Windows has no setenv / unsetenv; an empty value removes.
void setenv(const char* name, const char* value, int) { _putenv_s(name, value); }
void unsetenv(const char* name) { _putenv_s(name, ""); }

// A new, empty folder under the temporary folder.
std::filesystem::path make_temporary_folder() {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto path = std::filesystem::temp_directory_path() / ("velno-home-" + std::to_string(entropy()));
        if (std::filesystem::create_directory(path)) return path;
    }
    throw std::runtime_error("no temporary folder could be made");
}
#else
std::filesystem::path make_temporary_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velno-home-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// A runtime folder is the user's alone, or programs do not trust it.
std::string make_runtime_folder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0 || ::chmod(path.c_str(), 0700) != 0)
        throw std::runtime_error("the runtime folder could not be made");
    return path.string();
}
#endif

}  // namespace

TempHome::TempHome()
    : path_(make_temporary_folder()),
      home_("HOME", path_.string()),
      cache_("XDG_CACHE_HOME", (path_ / ".cache").string())
#ifndef _WIN32
      ,
      runtime_("XDG_RUNTIME_DIR", make_runtime_folder(runtime_dir_of(path_)))
#endif
#ifdef _WIN32
      ,
      profile_("USERPROFILE", path_.string())
#endif
{
}

TempHome::~TempHome() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
#ifndef _WIN32
    std::filesystem::remove_all(runtime_dir(), ec);
#endif
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::string mode_text(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return "missing";
    char text[8];
    const auto bits = status.permissions() & std::filesystem::perms::mask;
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(bits));
    return text;
}

#ifndef _WIN32
ScopedUmask::ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
ScopedUmask::~ScopedUmask() { ::umask(old_); }
#endif

}  // namespace velno::testing
