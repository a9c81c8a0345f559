#pragma once
// What relaunching and the login items need to know about the running program, how
// a program is started that must outlive this one, and how a web address is handed
// to the user's browser.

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
    // Hands `url` to the system's opener of addresses (xdg-open, open, the shell),
    // started like start_detached, so the browser it may start gets no API key.
    // Returns once the opener has it; throws when it cannot start or `url` would
    // reach it as an option. The failure's text never holds the address, which may
    // carry the user's own text.
    virtual void open_address(const std::string& url) = 0;
};

// Throws when `url` cannot be handed to an opener of addresses: empty, or starting
// with '-', which the openers read as an option (xdg-open has no "--" to end them).
void check_openable_address(const std::string& url);

}  // namespace velno
