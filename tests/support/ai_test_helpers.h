#pragma once
// Small helpers shared by the provider and unified client tests.

#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/loopback_server.h"

namespace velno::testing {

// A key no log line, error text or callback may ever show.
inline constexpr const char* FAKE_KEY = "sk-velno-test-KEY-7f3a9c1e5b2d4068";

// The messages of the captured ERROR lines, without time, level and component.
inline std::vector<std::string> error_messages(const LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
        if (line.find(" [ERROR] ") == std::string::npos) continue;
        const auto colon = line.find(": ", line.find(" [ERROR] "));
        out.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    }
    return out;
}

// Every captured line that contains `text` (should be none).
inline std::vector<std::string> lines_containing(const LogCapture& log, const std::string& text) {
    std::vector<std::string> out;
    for (const auto& line : log.lines())
        if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
}

// An address on 127.0.0.1 where nothing listens any more.
inline std::string closed_address() {
    LoopbackServer gone;
    gone.start();
    const std::string address = gone.base_url();
    gone.stop();
    return address;
}

}  // namespace velno::testing
