#pragma once
// AppleScript texts run through macOS's osascript command.

#include <chrono>
#include <string>

#include "platform/platform_error.h"

namespace velno {

struct ScriptResult {
    int exit_status = 0;
    std::string output;        // standard output
    std::string error_output;  // standard error
};

// The script could not be run to its end: osascript is missing, would not start or
// took longer than its limit (and was stopped).
class ScriptError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;
    // Runs `osascript -e <script>`, stopping it after `limit`; throws ScriptError when it cannot finish.
    virtual ScriptResult run(const std::string& script, std::chrono::milliseconds limit) = 0;
};

}  // namespace velno
