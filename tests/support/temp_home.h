#pragma once
// A temporary HOME for one test: created empty, set as HOME (and on Windows as
// USERPROFILE), removed afterwards. Its .cache is the cache folder too, so a model
// a test's engine downloads stays with the test. Beside it, with ".run" added to its
// name, is a runtime folder of its own (XDG_RUNTIME_DIR, mode 0700), so a velno of
// the test holds a single-instance lock no other test's velno meets.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace velno::testing {

// Sets (or with nullopt, unsets) an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path config_dir() const { return path_ / ".velno"; }
#ifndef _WIN32
    std::filesystem::path runtime_dir() const { return runtime_dir_of(path_); }
    static std::filesystem::path runtime_dir_of(const std::filesystem::path& home) {
        return home.parent_path() / (home.filename().string() + ".run");
    }
#endif

private:
    std::filesystem::path path_;
    ScopedEnv home_;
    ScopedEnv cache_;
#ifndef _WIN32
    ScopedEnv runtime_;
#endif
#ifdef _WIN32
    // Where the program looks for the home folder on Windows.
    ScopedEnv profile_;
#endif
};

// Writes `content` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, const std::string& content);
// The whole file ("" when missing).
std::string read_file(const std::filesystem::path& path);

// The permission bits of `path` in octal ("0600"), "missing" when it is not there.
std::string mode_text(const std::filesystem::path& path);

#ifndef _WIN32
// Sets the process's file-creation mask for the lifetime of the object, so a test of
// file modes does not depend on the mask it was started with.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};
#endif

}  // namespace velno::testing
