#include "support/velno_process.h"

#include <sstream>

#include "support/temp_home.h"

namespace velno::testing {

std::filesystem::path built_programs_dir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

VelnoProcess::VelnoProcess(const std::filesystem::path& home, std::vector<std::string> args,
                           std::map<std::string, std::string> extra_env, const std::filesystem::path& program) {
    auto options = ChildProcessOptions::capturing();
    options.env = std::move(extra_env);
    options.env["HOME"] = home.string();
#ifndef _WIN32
    // A TempHome's own runtime folder, so the velno of one home never meets the
    // single-instance channel of another's.
    if (const auto runtime = TempHome::runtime_dir_of(home);
        !options.env.contains("XDG_RUNTIME_DIR") && std::filesystem::is_directory(runtime))
        options.env["XDG_RUNTIME_DIR"] = runtime.string();
#endif
    child_ = ChildProcess::start((program.empty() ? built_programs_dir() / "velno" : program).string(), args, options);
}

nlohmann::json past_first_run(nlohmann::json config) {
    const nlohmann::json answers = {
        {"app_language", "en"}, {"enabled_languages", {"en"}}, {"onboarding_completed", true}};
    for (const auto& [key, value] : answers.items())
        if (!config.contains(key)) config[key] = value;
    return config;
}

void write_config_past_first_run(const std::filesystem::path& home, const nlohmann::json& config) {
    write_file(home / ".velno" / "config.json", past_first_run(config).dump(2));
}

std::vector<std::string> lines_of(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace velno::testing
