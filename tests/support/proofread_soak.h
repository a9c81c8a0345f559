#pragma once
// Many Proofread actions in a row with the built velno on one text field, against a
// provider that answers at once, answers slowly, fails with HTTP 500, hangs up, or
// answers with nothing. After each action the field must hold the answer or the
// original text (never the placeholder), the user's clipboard must be back, and the
// history must hold exactly the successful actions. Shared by the end-to-end test
// (a short run) and the soak benchmark (a long one).

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/fake_ai_server.h"
#include "support/text_target.h"

namespace velno::testing {

// What a process holds: resident memory and open file descriptors.
struct ProcessResources {
    long rss_kb = -1;
    long fds = -1;
};
ProcessResources resources_of(long pid);

struct SoakOptions {
    int actions = 40;
    unsigned seed = 1;
    int baseline_after = 20;  // actions after which the resources are first noted
    bool verbose = false;     // a line per action on standard output
    // Called once for each action that broke a promise, right when it was seen (while
    // velno is still in the state that broke it), with the action's number.
    std::function<void(int action)> on_fault{};
};

struct SoakReport {
    int actions = 0;
    int successes = 0;
    std::map<std::string, int> by_kind;  // how the provider answered, counted
    std::vector<std::string> faults;     // each broken promise, naming its action
    ProcessResources baseline;           // after options.baseline_after actions
    ProcessResources at_end;
    double seconds = 0;
};

// Runs the actions on `field` (a text field with the keyboard focus) in the velno
// whose process is `velno_pid`, which sends its requests to `provider` and keeps its
// history in `history_file`. Stops early after a few faults.
SoakReport run_proofread_soak(FakeAiServer& provider, TextTarget& field, long velno_pid,
                              const std::filesystem::path& history_file, const SoakOptions& options);

// Whether `after` is within `percent` of `before`.
bool within_percent(long before, long after, double percent);

}  // namespace velno::testing
