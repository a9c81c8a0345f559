#pragma once
// The built velno program started as a user would start it, with the test's HOME.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace velno::testing {

// The folder of the running test program, where velno and the stand-ins are built.
std::filesystem::path built_programs_dir();

// The non-empty lines of a program's output, in order.
std::vector<std::string> lines_of(const std::string& output);

class VelnoProcess {
public:
    explicit VelnoProcess(const std::filesystem::path& home, std::vector<std::string> args = {},
                          std::map<std::string, std::string> extra_env = {});
    ChildProcess& process() { return *child_; }
    // Everything velno wrote to standard output and standard error so far.
    std::string output() { return child_->output(); }

private:
    std::unique_ptr<ChildProcess> child_;
};

}  // namespace velno::testing
