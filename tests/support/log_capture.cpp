#include "support/log_capture.h"

namespace velno::testing {

LogCapture::LogCapture(std::string_view level, std::function<void(const std::string&)> on_line) {
    setup_logging(level);
    set_log_sink([this, on_line = std::move(on_line)](const std::string& line) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        }
        if (on_line) on_line(line);
    });
}

LogCapture::~LogCapture() {
    set_log_sink({});
    setup_logging("INFO");
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

int LogCapture::count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& line : lines_)
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

}  // namespace velno::testing
