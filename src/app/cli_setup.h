#pragma once
// The installer's windowless setup command: stores the first provider (and its API
// key) and the interface languages, and fetches a chosen local model ahead of
// first use. Never creates a window; runs with no display.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velno {

class CredentialStore;
class LocalModelServer;

struct SetupArguments {
    std::string provider;                  // "claude" when missing or empty
    std::optional<std::string> api_key;    // the provider's key; absent when missing or empty
    std::optional<std::string> languages;  // absent when missing or empty
};

// Reads the flags from the arguments after the program name. A flag's value is
// the argument right after its first occurrence, whatever it looks like; a flag
// given last has none.
SetupArguments parse_setup_arguments(const std::vector<std::string>& args);

// The interface languages for a comma-separated list of codes: the supported ones
// in the given order (each once), with "en" first when it is not among them.
std::vector<std::string> setup_enabled_languages(const std::string& codes);

struct SetupContext {
    std::shared_ptr<CredentialStore> credentials;  // null: the system credential store
    LocalModelServer* server = nullptr;            // null: the process-wide server
    // The command's own log format on standard error. Tests that capture the log
    // turn this off.
    bool configure_logging = true;
};

// Runs the setup command; the result is the process's exit status, always 0.
int run_setup(const std::vector<std::string>& args, const SetupContext& context = {});
int run_setup(int argc, char** argv);

}  // namespace velno
