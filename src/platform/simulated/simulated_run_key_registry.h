#pragma once
// A Run key for tests: string values in memory, failures where the test asks for
// them, and a record of every open and change.

#include <map>
#include <string>
#include <vector>

#include "platform/run_key_registry.h"

namespace velno {

class SimulatedRunKeyRegistry : public RunKeyRegistry {
public:
    // The key's string values, name to data.
    std::map<std::string, std::string> values;
    // Opening fails for reading, for full access, or both (the key is missing or
    // access is denied).
    bool read_open_fails = false;
    bool full_open_fails = false;
    // Writing or deleting a value fails after the key was opened.
    bool changes_fail = false;

    // "open read", "open full", "set <name>", "delete <name>" in call order.
    std::vector<std::string> calls;

    std::unique_ptr<RunKey> open_run_key(Access access) override;
};

}  // namespace velno
