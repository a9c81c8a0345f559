#pragma once
// Runs AppleScript through the osascript command as a child process.

#include <string>

#include "platform/script_runner.h"

namespace velno {

class OsascriptRunner final : public ScriptRunner {
public:
    // `program` is the osascript command (a path or a name looked up in PATH).
    explicit OsascriptRunner(std::string program = "osascript");
    ScriptResult run(const std::string& script, std::chrono::milliseconds limit) override;

private:
    std::string program_;
};

}  // namespace velno
