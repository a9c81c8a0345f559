#pragma once
// Starting a program that outlives this one on POSIX systems (Linux, macOS).

#include <map>
#include <string>
#include <vector>

namespace velno {

// Starts `program` (a path, or a name looked up in PATH) with `args` as a grandchild
// in a session of its own, so it is neither waited for nor ended with this process,
// and holds none of this process's open files besides the standard streams. Returns
// once the program has been executed; throws std::runtime_error with the reason when
// it could not be. Its environment is ours as child processes get it (no API keys),
// with `env` added.
void start_detached_posix(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env);

}  // namespace velno
