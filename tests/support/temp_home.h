#pragma once
// A temporary HOME for one test: created empty, set as HOME, removed afterwards.

#include <filesystem>
#include <optional>
#include <string>

namespace velno::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path config_dir() const { return path_ / ".velno"; }

private:
    std::filesystem::path path_;
    std::optional<std::string> old_home_;
};

// Writes `content` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, const std::string& content);
// The whole file ("" when missing).
std::string read_file(const std::filesystem::path& path);

// Sets (or with nullopt, unsets) an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace velno::testing
