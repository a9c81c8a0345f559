#pragma once
// A process launcher for tests: it answers with the executable and arguments the
// test set, and records what it was asked to start instead of starting it.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_launcher.h"

namespace velno {

class SimulatedProcessLauncher : public ProcessLauncher {
public:
    struct Start {
        std::string program;
        std::vector<std::string> args;
        std::map<std::string, std::string> env{};
        bool operator==(const Start&) const = default;
    };

    // What the test says about the running program.
    std::filesystem::path executable = "/opt/velno/velno";
    std::vector<std::string> own_arguments;
    // When set, the matching call throws with this reason.
    std::optional<std::string> executable_failure;
    std::optional<std::string> start_failure;
    std::optional<std::string> open_failure;

    // Every start_detached call, in order (also failed ones).
    std::vector<Start> starts;
    // Every open_address call, in order (also failed ones).
    std::vector<std::string> opened_addresses;

    std::filesystem::path executable_path() override;
    std::vector<std::string> arguments() override { return own_arguments; }
    void start_detached(const std::string& program, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env) override;
    void open_address(const std::string& url) override;
};

}  // namespace velno
