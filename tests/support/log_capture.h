#pragma once
// Collects the log lines written while it exists.

#include <mutex>
#include <string>
#include <vector>

#include "support/logger.h"

namespace velno::testing {

class LogCapture {
public:
    explicit LogCapture(std::string_view level = "DEBUG");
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
