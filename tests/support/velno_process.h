#pragma once
// The built velno program started as a user would start it, with the test's HOME (and
// its runtime folder, when the HOME is a TempHome).

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"

namespace velno::testing {

// The folder of the running test program, where velno and the stand-ins are built.
std::filesystem::path built_programs_dir();

// `config` with the answers of a user who is past the first-run windows (interface
// language English, only English enabled, walkthrough finished) wherever it does not
// set them itself: a start with it goes straight to the main window instead of
// stopping at the language picker or the walkthrough.
nlohmann::json past_first_run(nlohmann::json config = nlohmann::json::object());
// Writes config.json into `home`'s configuration folder: `config` past the first run.
void write_config_past_first_run(const std::filesystem::path& home,
                                 const nlohmann::json& config = nlohmann::json::object());

// The settings that send every request to an OpenAI-compatible stand-in at `base_url`
// (as Ollama, which needs no key).
inline nlohmann::json stand_in_provider(const std::string& base_url) {
    return {{"provider", "ollama"}, {"ollama_base_url", base_url}, {"ollama_model", "fake-model"}};
}

// The non-empty lines of a program's output, in order.
std::vector<std::string> lines_of(const std::string& output);

class VelnoProcess {
public:
    // `program` defaults to the built velno beside the test program.
    explicit VelnoProcess(const std::filesystem::path& home, std::vector<std::string> args = {},
                          std::map<std::string, std::string> extra_env = {},
                          const std::filesystem::path& program = {});
    ChildProcess& process() { return *child_; }
    // Everything velno wrote to standard output and standard error so far.
    std::string output() { return child_->output(); }

private:
    std::unique_ptr<ChildProcess> child_;
};

}  // namespace velno::testing
