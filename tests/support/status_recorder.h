#pragma once
// Status texts as an installer's progress callback received them, with the thread
// that sent each.

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velno::testing {

class StatusRecorder {
public:
    std::function<void(const std::string&)> callback() {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex_);
            events_.emplace_back(std::this_thread::get_id(), text);
        };
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : events_) out.push_back(e.second);
        return out;
    }
    std::vector<std::pair<std::thread::id, std::string>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int count(const std::string& text) const {
        const auto all = texts();
        return static_cast<int>(std::count(all.begin(), all.end(), text));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::thread::id, std::string>> events_;
};

}  // namespace velno::testing
