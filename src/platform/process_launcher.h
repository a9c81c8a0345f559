#pragma once
// What relaunching and the login items need to know about the running program, and
// how a program is started that must outlive this one.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velno {

class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // The running program's executable: absolute, with links resolved. Throws when
    // the system cannot tell.
    virtual std::filesystem::path executable_path() = 0;
    // The arguments this process was started with, without the program name. Throws
    // when the system cannot tell.
    virtual std::vector<std::string> arguments() = 0;
    // Starts `program` (a path, or a name looked up in PATH) with `args` in a process
    // of its own that is never waited for and goes on after this one ends, with the
    // environment child processes get (support/child_environment.h) and `env` added.
    // Returns once the program has been started; throws when it cannot be.
    virtual void start_detached(const std::string& program, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env = {}) = 0;
};

}  // namespace velno
