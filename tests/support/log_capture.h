#pragma once
// Collects the log lines written while it exists.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/logger.h"

namespace velno::testing {

class LogCapture {
public:
    // `on_line`, when given, also sees each line as it is written, on the writing
    // thread, so a test can look at the world at the moment something is logged.
    explicit LogCapture(std::string_view level = "DEBUG", std::function<void(const std::string&)> on_line = {});
    ~LogCapture();

    std::vector<std::string> lines() const;
    // How many lines contain `text`.
    int count(const std::string& text) const;
    bool contains(const std::string& text) const { return count(text) > 0; }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace velno::testing
